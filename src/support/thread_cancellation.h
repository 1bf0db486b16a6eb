// SPDX-License-Identifier: MIT
// pthread_cancel ends a thread, under glibc, by unwinding its stack with a
// special exception (abi::__forced_unwind).  A catch-all that swallows it makes
// glibc abort the whole process, so every catch (...) a call passes through
// lets it go on first:
//
//   try { ... } TORVEX_LET_CANCELLATION_THROUGH catch (...) { ... }
//
// and no function between the cancellation point and the thread's start is
// noexcept.  Elsewhere (MinGW, MSVC, other C libraries) the macro is empty.
#pragma once

#include <cstddef>  // defines __GLIBC__ where the C library is glibc

#if defined(__GLIBC__)
#include <cxxabi.h>
#define TORVEX_LET_CANCELLATION_THROUGH \
    catch (abi::__forced_unwind&) {     \
        throw;                          \
    }
#else
#define TORVEX_LET_CANCELLATION_THROUGH
#endif
