// SPDX-License-Identifier: MIT
// zlib, loaded on first use and kept until the library is unloaded.
//
// The entry points are called with TORVEX_API: cdecl for libz.so.1; on Windows
// the loader's entry points take that convention and call the zlib.dll's own
// functions whichever way it was built (stdcall, as the one that ships beside
// torvex.dll, or cdecl, as most programs ship it), so the core needs no #ifdef.
#pragma once

#include <cstddef>

#include "commands/zlib_streams.h"
#include "platform/services.h"
#include "support/log_writer.h"
#include "torvex.h"

namespace torvex {

// zlib's own result codes that the commands look at.
constexpr int kZlibOk = 0;
constexpr int kZlibBufferError = -5;

// What one zlib call gave.
struct ZlibOutcome {
    bool available = false;  // module and entry point were found
    int code = 0;            // zlib's result code, when available
    size_t length = 0;       // bytes written to the destination
    bool ok() const { return available && code == kZlibOk; }
};

class CompressionAdapter {
public:
    // zlib's ABI on both platforms: Bytef is unsigned char, uLong and uLongf are
    // unsigned long (32 bits on Windows, 64 on Linux x86-64).
    using Compress2 = int(TORVEX_API*)(unsigned char* dest, unsigned long* dest_length,
                                       const unsigned char* source, unsigned long source_length,
                                       int level);
    using Uncompress = int(TORVEX_API*)(unsigned char* dest, unsigned long* dest_length,
                                        const unsigned char* source,
                                        unsigned long source_length);

    static constexpr int kSaleLevel = 2;

    // log, when given, gets one entry per loaded module saying which calling
    // convention its functions were found to have, where the platform has two.
    explicit CompressionAdapter(ModuleLoader& modules, LogWriter* log = nullptr)
        : modules_(modules), log_(log) {}
    CompressionAdapter(const CompressionAdapter&) = delete;
    CompressionAdapter& operator=(const CompressionAdapter&) = delete;

    // compress2 at level 2 into destination (capacity bytes).  Not available when
    // zlib or its entry point cannot be had; the next call tries again.
    ZlibOutcome compress(const void* source, size_t length, void* destination, size_t capacity);
    // uncompress of the stream at source (length bytes at most; zlib stops at the
    // end of the stream) into destination (capacity bytes).
    ZlibOutcome decompress(const void* source, size_t length, void* destination,
                           size_t capacity);

    // Releases the module when it was loaded; the entry points go with it.
    void release();
    bool loaded() const { return module_ != nullptr; }

private:
    bool load();
    void* symbol(const char* name);
    void note_convention();

    ModuleLoader& modules_;
    LogWriter* log_;
    void* module_ = nullptr;
    bool convention_noted_ = false;  // for this load of the module
    Compress2 compress2_ = nullptr;
    Uncompress uncompress_ = nullptr;
    // zlib's stream functions, when the module has them: the same two calls on
    // memory kept for the library's lifetime.
    ZlibStreams streams_;
    bool streams_looked_up_ = false;
    bool use_streams();
};

}  // namespace torvex
