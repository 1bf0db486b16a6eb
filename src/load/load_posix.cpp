// SPDX-License-Identifier: MIT
// Load and unload of libtorvex.so.  One static object: building it (when the
// library is mapped) loads the library on the platform's services, destroying it
// (at dlclose or process exit) unloads the library.  The services were made by
// the first native_platform() call, inside the constructor, so they go away only
// after the unload.
#include "api/lifecycle.h"
#include "platform/native.h"

namespace torvex {
namespace {

struct LoadedLibrary {
    LoadedLibrary() { load_library(native_platform()); }
    ~LoadedLibrary() { unload_library(); }
};

LoadedLibrary g_loaded;

}  // namespace
}  // namespace torvex
