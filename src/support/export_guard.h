// Every export runs its body through guarded(): no exception crosses into the
// caller's process, and a library that is not loaded answers with the fallback.
#pragma once

#include <utility>

#include "support/lifecycle.h"

namespace torvex {

template <typename Result, typename Body>
Result guarded(Result fallback, Body&& body) noexcept {
    try {
        Library* library = loaded_library();
        if (!library) return fallback;
        return std::forward<Body>(body)(*library);
    } catch (...) {
        return fallback;
    }
}

template <typename Body>
void guarded_void(Body&& body) noexcept {
    try {
        if (Library* library = loaded_library()) std::forward<Body>(body)(*library);
    } catch (...) {
    }
}

}  // namespace torvex
