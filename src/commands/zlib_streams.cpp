// SPDX-License-Identifier: MIT
#include "commands/zlib_streams.h"

#include <zlib.h>  // z_stream and the constants; the functions come from the module

#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>

#include "torvex.h"

namespace torvex {

namespace {

// Deflate at level 2 with the default window and memory level takes about 262 KiB,
// inflate about 40 KiB; anything beyond the block comes from malloc.
constexpr size_t kArenaSize = 384 * 1024;
constexpr size_t kAlignment = 16;

// Called by zlib through zalloc. The overflow test comes before the multiplication, and the
// product is rounded up so that offsets stay multiples of 16: 17 bytes take 32. The block is
// obtained on the first request; if that fails, or the rest of it is too small, the request goes
// to malloc.
voidpf arena_allocate(voidpf opaque, uInt items, uInt size) {
    auto& arena = *static_cast<ZlibStreams::Arena*>(opaque);
    if (size && items > static_cast<size_t>(-1) / size) return Z_NULL;
    const size_t n = (static_cast<size_t>(items) * size + kAlignment - 1) / kAlignment * kAlignment;
    if (!arena.block) arena.block.reset(new (std::nothrow) unsigned char[kArenaSize]);
    // used never exceeds kArenaSize, so the subtraction cannot wrap.
    if (arena.block && n <= kArenaSize - arena.used) {
        void* at = arena.block.get() + arena.used;
        arena.used += n;
        return at;
    }
    return std::malloc(n);
}

void arena_release(voidpf opaque, voidpf address) {
    auto& arena = *static_cast<ZlibStreams::Arena*>(opaque);
    const auto* at = static_cast<unsigned char*>(address);
    // Addresses inside the block are not given back one by one; the next call reclaims them by
    // resetting used. Only malloc's go to free.
    if (arena.block && at >= arena.block.get() && at < arena.block.get() + kArenaSize) return;
    std::free(address);
}

// As zlib's own two functions feed a stream: at most a uInt of room and of input
// at a time, taken from what is left of each.
void refill(z_stream& stream, unsigned long& output_left, unsigned long& input_left) {
    const uInt max = static_cast<uInt>(-1);
    if (stream.avail_out == 0) {
        stream.avail_out = output_left > max ? max : static_cast<uInt>(output_left);
        output_left -= stream.avail_out;
    }
    if (stream.avail_in == 0) {
        stream.avail_in = input_left > max ? max : static_cast<uInt>(input_left);
        input_left -= stream.avail_in;
    }
}

}  // namespace

// The two init entries take a version string and a structure size because zlib's public init names
// are macros that add them.
struct ZlibStreams::EntryPoints {
    int(TORVEX_API* deflate_init2)(z_streamp, int, int, int, int, int, const char*, int);
    int(TORVEX_API* deflate)(z_streamp, int);
    int(TORVEX_API* deflate_end)(z_streamp);
    int(TORVEX_API* inflate_init)(z_streamp, const char*, int);
    int(TORVEX_API* inflate)(z_streamp, int);
    int(TORVEX_API* inflate_end)(z_streamp);
};

// Defined here, where EntryPoints is complete, because unique_ptr needs the full type to delete
// it.
ZlibStreams::ZlibStreams() = default;
ZlibStreams::~ZlibStreams() = default;

bool ZlibStreams::bind(Lookup lookup, void* context) {
    // Filled aside and moved in only when all six names resolve, so a failed bind leaves the
    // earlier binding as it was.
    auto e = std::make_unique<EntryPoints>();
    auto find = [&](auto& entry, const char* name) {
        entry = reinterpret_cast<std::remove_reference_t<decltype(entry)>>(lookup(context, name));
        return entry != nullptr;
    };
    if (!(find(e->deflate_init2, "deflateInit2_") && find(e->deflate, "deflate") &&
          find(e->deflate_end, "deflateEnd") && find(e->inflate_init, "inflateInit_") &&
          find(e->inflate, "inflate") && find(e->inflate_end, "inflateEnd")))
        return false;
    entry_ = std::move(e);
    return true;
}

// The arena block stays. compress2 and uncompress use entry_ unchecked, so they need a successful
// bind first.
void ZlibStreams::unbind() { entry_.reset(); }

bool ZlibStreams::bound() const { return entry_ != nullptr; }

// Step for step what zlib's compress2 does, on the arena.
int ZlibStreams::compress2(unsigned char* destination, unsigned long* length,
                           const unsigned char* source, unsigned long source_length, int level) {
    unsigned long left = *length;
    *length = 0;
    z_stream stream;
    std::memset(&stream, 0, sizeof stream);
    stream.zalloc = arena_allocate;
    stream.zfree = arena_release;
    stream.opaque = &arena_;
    // Must precede the init call, which already allocates. Restarting here also means one object
    // can serve only one stream at a time.
    arena_.used = 0;
    int err = entry_->deflate_init2(&stream, level, Z_DEFLATED, MAX_WBITS, 8, Z_DEFAULT_STRATEGY,
                                    ZLIB_VERSION, static_cast<int>(sizeof(z_stream)));
    // No end call is needed: zlib frees its own state when init fails. *length is already 0.
    if (err != Z_OK) return err;
    stream.next_out = destination;
    // Zero counts make the first refill hand out both buffers.
    stream.avail_out = 0;
    stream.next_in = const_cast<Bytef*>(source);
    stream.avail_in = 0;
    do {
        refill(stream, left, source_length);
        // source_length is what refill has not yet handed over. With 100 input bytes it is 0 after
        // the first refill, so the first deflate already gets Z_FINISH.
        err = entry_->deflate(&stream, source_length ? Z_NO_FLUSH : Z_FINISH);
    } while (err == Z_OK);
    *length = stream.total_out;
    entry_->deflate_end(&stream);
    return err == Z_STREAM_END ? Z_OK : err;
}

// Step for step what zlib's uncompress does, on the arena.
int ZlibStreams::uncompress(unsigned char* destination, unsigned long* length,
                            const unsigned char* source, unsigned long source_length) {
    unsigned char one_byte[1];
    unsigned long left;
    if (*length) {
        left = *length;
        *length = 0;
    } else {
        // With no capacity, one scratch byte lets inflate run, so an empty result can still reach
        // Z_STREAM_END; *length stays 0.
        left = 1;
        destination = one_byte;
    }
    z_stream stream;
    std::memset(&stream, 0, sizeof stream);
    stream.next_in = const_cast<Bytef*>(source);
    stream.avail_in = 0;
    stream.zalloc = arena_allocate;
    stream.zfree = arena_release;
    stream.opaque = &arena_;
    arena_.used = 0;
    int err = entry_->inflate_init(&stream, ZLIB_VERSION, static_cast<int>(sizeof(z_stream)));
    if (err != Z_OK) return err;
    stream.next_out = destination;
    stream.avail_out = 0;
    do {
        refill(stream, left, source_length);
        err = entry_->inflate(&stream, Z_NO_FLUSH);
    } while (err == Z_OK);
    if (destination != one_byte)
        *length = stream.total_out;
    else if (stream.total_out && err == Z_BUF_ERROR)
        left = 1;
    entry_->inflate_end(&stream);
    // Z_BUF_ERROR with output room left means the input ended early: 6 bytes written of 10 leave
    // avail_out at 4, giving Z_DATA_ERROR. With all 10 used and more to come, it stays
    // Z_BUF_ERROR.
    return err == Z_STREAM_END                           ? Z_OK
           : err == Z_NEED_DICT                          ? Z_DATA_ERROR
           : err == Z_BUF_ERROR && left + stream.avail_out ? Z_DATA_ERROR
                                                         : err;
}

}  // namespace torvex
