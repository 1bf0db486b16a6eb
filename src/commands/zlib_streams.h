// SPDX-License-Identifier: MIT
// compress2 and uncompress, done through zlib's stream functions with memory that
// the library keeps: zlib's own versions allocate and free their state (some
// 270 KiB for deflate) on every call, which the process's allocator may hand
// back to the system in between, so that every sale faults it in again.  Same
// streams, same result codes and lengths as zlib's own two functions.
#pragma once

#include <cstddef>
#include <memory>

namespace torvex {

class ZlibStreams {
public:
    ZlibStreams();
    ~ZlibStreams();
    ZlibStreams(const ZlibStreams&) = delete;
    ZlibStreams& operator=(const ZlibStreams&) = delete;

    // The module's stream entry points, by name; false when any is missing
    // (the caller then uses compress2 and uncompress themselves).
    using Lookup = void* (*)(void* context, const char* name);
    bool bind(Lookup lookup, void* context);
    void unbind();
    bool bound() const;

    // As zlib's compress2 and uncompress: the zlib result code; *length in, the
    // destination's capacity, out, the bytes written.
    int compress2(unsigned char* destination, unsigned long* length, const unsigned char* source,
                  unsigned long source_length, int level);
    int uncompress(unsigned char* destination, unsigned long* length,
                   const unsigned char* source, unsigned long source_length);

    // Where zlib's state lives: one block for the library's lifetime, used from
    // its start again at every call.
    struct Arena {
        std::unique_ptr<unsigned char[]> block;
        size_t used = 0;
    };

private:
    struct EntryPoints;
    std::unique_ptr<EntryPoints> entry_;
    Arena arena_;
};

}  // namespace torvex
