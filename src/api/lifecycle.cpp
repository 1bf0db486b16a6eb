// SPDX-License-Identifier: MIT
#include "api/lifecycle.h"

#include <atomic>
#include <new>

namespace torvex {

namespace {
// Static storage: zero at load, like every fixed area of the library.
alignas(Library) unsigned char g_storage[sizeof(Library)];
std::atomic<Library*> g_library{nullptr};
// Calls inside the library, and the unload's mark.  A call counts itself before
// it looks at the mark, the unload sets the mark before it looks at the count
// (both sequentially consistent): so either the call sees the mark and turns
// back, or the unload sees the call and frees nothing.
std::atomic<int> g_calls{0};
std::atomic<bool> g_unloading{false};
}  // namespace

CallInFlight::CallInFlight() : library_(nullptr) {
    g_calls.fetch_add(1);
    if (!g_unloading.load()) library_ = g_library.load();
}

CallInFlight::~CallInFlight() { g_calls.fetch_sub(1); }

void load_library(const Platform& platform) {
    if (g_library.load()) return;
    // The storage is zero: at load, and after an unload, whose destructor clears
    // what the instance wrote into its large areas.
    Library* library = new (g_storage) Library(platform, Library::Storage::zero);
    library->load();
    g_unloading.store(false);
    g_library.store(library);
}

bool unload_library() {
    Library* library = g_library.load();
    if (!library) return true;
    g_unloading.store(true);
    // The reply buffers, the port and the log stay as they are: the call in
    // flight may be reading or writing any of them.
    if (g_calls.load() != 0) return false;
    g_library.store(nullptr);
    library->unload();
    library->~Library();
    return true;
}

Library* loaded_library() { return g_library.load(); }

void start_child_process() {
    g_calls.store(0);
    if (Library* library = g_library.load()) {
        library->link.close();
        library->sessions.reseed();
    }
}

}  // namespace torvex
