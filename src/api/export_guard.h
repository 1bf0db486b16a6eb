// SPDX-License-Identifier: MIT
// Every export runs its body through guarded(): under the library lock, so calls
// from several threads take turns; no exception crosses into the caller's
// process, except the unwinding of a thread the caller cancelled, which must
// reach the thread's start (support/thread_cancellation.h); and a library that
// is not loaded, or is being unloaded, answers with the fallback.
#pragma once

#include <utility>

#include "support/library_lock.h"
#include "support/thread_cancellation.h"
#include "api/lifecycle.h"

namespace torvex {

template <typename Result, typename Body>
Result guarded(Result fallback, Body&& body) {
    try {
        CallInFlight call;
        if (!call.library()) return fallback;
        LibraryLock lock(*call.library()->platform.process);
        return std::forward<Body>(body)(*call.library());
    }
    TORVEX_LET_CANCELLATION_THROUGH
    catch (...) {
        return fallback;
    }
}

template <typename Body>
void guarded_void(Body&& body) {
    try {
        CallInFlight call;
        if (!call.library()) return;
        LibraryLock lock(*call.library()->platform.process);
        std::forward<Body>(body)(*call.library());
    }
    TORVEX_LET_CANCELLATION_THROUGH
    catch (...) {
    }
}

}  // namespace torvex
