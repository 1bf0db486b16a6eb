// SPDX-License-Identifier: MIT
#include "api/lifecycle.h"

#include <new>

namespace torvex {

namespace {
// Static storage: zero at load, like every fixed area of the library.
alignas(Library) unsigned char g_storage[sizeof(Library)];
Library* g_library = nullptr;
}  // namespace

void load_library(const Platform& platform) {
    if (g_library) return;
    // The storage is zero: at load, and after an unload, whose destructor clears
    // what the instance wrote into its large areas.
    g_library = new (g_storage) Library(platform, Library::Storage::zero);
    g_library->load();
}

void unload_library() {
    if (!g_library) return;
    g_library->unload();
    g_library->~Library();
    g_library = nullptr;
}

Library* loaded_library() { return g_library; }

}  // namespace torvex
