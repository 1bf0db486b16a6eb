// SPDX-License-Identifier: MIT
// Every export runs its body through guarded(): under the library lock, so calls
// from several threads take turns; no exception crosses into the caller's
// process; and a library that is not loaded answers with the fallback.
#pragma once

#include <utility>

#include "support/library_lock.h"
#include "api/lifecycle.h"

namespace torvex {

template <typename Result, typename Body>
Result guarded(Result fallback, Body&& body) noexcept {
    try {
        Library* library = loaded_library();
        if (!library) return fallback;
        LibraryLock lock(*library->platform.process);
        return std::forward<Body>(body)(*library);
    } catch (...) {
        return fallback;
    }
}

template <typename Body>
void guarded_void(Body&& body) noexcept {
    try {
        if (Library* library = loaded_library()) {
            LibraryLock lock(*library->platform.process);
            std::forward<Body>(body)(*library);
        }
    } catch (...) {
    }
}

}  // namespace torvex
