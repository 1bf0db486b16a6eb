// SPDX-License-Identifier: MIT
/*
 * zlib.dll as torvex.dll calls it: compress2, uncompress and the stream functions
 * behind them, with the stdcall convention (the called function removes its
 * arguments).  Each forwards to the real zlib, linked in statically;
 * zlib_stdcall.def exports them undecorated.
 */
#include <zlib.h>

int __stdcall zlib_stdcall_compress2(Bytef* dest, uLongf* dest_length, const Bytef* source,
                                     uLong source_length, int level) {
    return compress2(dest, dest_length, source, source_length, level);
}

int __stdcall zlib_stdcall_uncompress(Bytef* dest, uLongf* dest_length, const Bytef* source,
                                      uLong source_length) {
    return uncompress(dest, dest_length, source, source_length);
}

/* The stream functions behind the two, so that torvex.dll can do the same work
 * with memory of its own (the z_stream's allocator). */
int __stdcall zlib_stdcall_deflateInit2_(z_streamp stream, int level, int method, int window_bits,
                                         int memory_level, int strategy, const char* version,
                                         int stream_size) {
    return deflateInit2_(stream, level, method, window_bits, memory_level, strategy, version,
                         stream_size);
}

int __stdcall zlib_stdcall_deflate(z_streamp stream, int flush) { return deflate(stream, flush); }

int __stdcall zlib_stdcall_deflateEnd(z_streamp stream) { return deflateEnd(stream); }

int __stdcall zlib_stdcall_inflateInit_(z_streamp stream, const char* version, int stream_size) {
    return inflateInit_(stream, version, stream_size);
}

int __stdcall zlib_stdcall_inflate(z_streamp stream, int flush) { return inflate(stream, flush); }

int __stdcall zlib_stdcall_inflateEnd(z_streamp stream) { return inflateEnd(stream); }
