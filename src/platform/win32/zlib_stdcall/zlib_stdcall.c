/*
 * zlib.dll as torvex.dll calls it: compress2 and uncompress with the stdcall
 * convention (the called function removes its arguments).  Each forwards to the
 * real zlib, linked in statically; zlib_stdcall.def exports them undecorated.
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
