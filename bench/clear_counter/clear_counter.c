// SPDX-License-Identifier: MIT
/* Counts the bytes zero-filled in a process: preloaded (LD_PRELOAD), it stands
 * in for memset and calloc and adds up the bytes each call set to zero.  A
 * benchmark reads the sum through torvex_bench_cleared_bytes(), found with
 * dlsym(RTLD_DEFAULT, ...).  Built with -fno-builtin so that its own loops do not
 * turn back into calls of memset. */
#include <stddef.h>
#include <stdint.h>

extern void* __libc_calloc(size_t count, size_t size);

static unsigned long long cleared;

unsigned long long torvex_bench_cleared_bytes(void) { return __atomic_load_n(&cleared, __ATOMIC_RELAXED); }

void* memset(void* destination, int value, size_t count) {
    if ((unsigned char)value == 0) __atomic_fetch_add(&cleared, count, __ATOMIC_RELAXED);
    unsigned char* d = destination;
    const unsigned char byte = (unsigned char)value;
    /* Word at a time where aligned: a large clear must not be slowed past recognition. */
    while (count && ((uintptr_t)d & 7)) { *d++ = byte; --count; }
    uint64_t word = byte * 0x0101010101010101ull;
    for (; count >= 8; count -= 8, d += 8) *(volatile uint64_t*)d = word;
    while (count) { *d++ = byte; --count; }
    return destination;
}

void* calloc(size_t count, size_t size) {
    __atomic_fetch_add(&cleared, (unsigned long long)count * size, __ATOMIC_RELAXED);
    return __libc_calloc(count, size);
}
