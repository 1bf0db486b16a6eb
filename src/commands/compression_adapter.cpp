// SPDX-License-Identifier: MIT
#include "commands/compression_adapter.h"

#include <climits>

namespace torvex {

namespace {

// The entry that says how a zlib.dll built either way was called.
const char* convention_entry(CallConvention seen) {
    switch (seen) {
        case CallConvention::caller_pops:
            return "Biblioteca zlib com conven\xE7\xE3o de chamada cdecl";
        case CallConvention::callee_pops:
            return "Biblioteca zlib com conven\xE7\xE3o de chamada stdcall";
        case CallConvention::unrecognised:
            return "Biblioteca zlib com conven\xE7\xE3o de chamada desconhecida: a biblioteca "
                   "foi recusada";
        default:
            return nullptr;
    }
}

// zlib takes lengths as unsigned long, which is 32 bits on Windows.
unsigned long clamp_length(size_t n) {
    // On 64-bit Windows size_t is wider than unsigned long, and a plain cast would wrap:
    // 0x100000005 would become 5, while here it becomes 0xFFFFFFFF.
    return n > ULONG_MAX ? ULONG_MAX : static_cast<unsigned long>(n);
}

}  // namespace

bool CompressionAdapter::load() {
    if (!module_) {
        module_ = modules_.load_zlib();
        convention_noted_ = false;
    }
    return module_ != nullptr;
}

void CompressionAdapter::note_convention() {
    if (convention_noted_ || !log_ || !module_) return;
    const char* entry = convention_entry(modules_.convention(module_));
    if (!entry) return;
    log_->write(entry);
    convention_noted_ = true;
}

void* CompressionAdapter::symbol(const char* name) {
    return load() ? modules_.find_symbol(module_, name) : nullptr;
}

// The flag is set only after the module has loaded, so a failed load is tried again, while a
// module without the stream functions is searched just once until release() resets the flag.
bool CompressionAdapter::use_streams() {
    if (!streams_looked_up_ && load()) {
        streams_looked_up_ = true;
        streams_.bind(
            [](void* adapter, const char* name) {
                return static_cast<CompressionAdapter*>(adapter)->symbol(name);
            },
            this);
    }
    return streams_.bound();
}

ZlibOutcome CompressionAdapter::compress(const void* source, size_t length, void* destination,
                                         size_t capacity) {
    ZlibOutcome out;
    if (!compress2_) compress2_ = reinterpret_cast<Compress2>(symbol("compress2"));
    if (!compress2_) return out;
    out.available = true;
    unsigned long written = clamp_length(capacity);
    auto* to = static_cast<unsigned char*>(destination);
    auto* from = static_cast<const unsigned char*>(source);
    out.code = use_streams() ? streams_.compress2(to, &written, from, clamp_length(length), kSaleLevel)
                             : compress2_(to, &written, from, clamp_length(length), kSaleLevel);
    note_convention();
    out.length = written <= capacity ? written : capacity;
    return out;
}

ZlibOutcome CompressionAdapter::decompress(const void* source, size_t length, void* destination,
                                           size_t capacity) {
    ZlibOutcome out;
    if (!uncompress_) uncompress_ = reinterpret_cast<Uncompress>(symbol("uncompress"));
    if (!uncompress_) return out;
    out.available = true;
    unsigned long written = clamp_length(capacity);
    auto* to = static_cast<unsigned char*>(destination);
    auto* from = static_cast<const unsigned char*>(source);
    out.code = use_streams() ? streams_.uncompress(to, &written, from, clamp_length(length))
                             : uncompress_(to, &written, from, clamp_length(length));
    note_convention();
    out.length = written <= capacity ? written : capacity;
    return out;
}

void CompressionAdapter::release() {
    if (module_) modules_.release(module_);
    // The cached entry points lead into the released module, so they are cleared with it; the next
    // compress or decompress then loads and looks up afresh.
    module_ = nullptr;
    compress2_ = nullptr;
    uncompress_ = nullptr;
    streams_.unbind();
    streams_looked_up_ = false;
}

}  // namespace torvex
