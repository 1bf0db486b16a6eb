// SPDX-License-Identifier: MIT
// Load and unload of libtorvex.so.  One static object: building it (when the
// library is mapped) loads the library on the platform's services, destroying it
// (at dlclose or process exit) unloads the library.  The services were made by
// the first native_platform() call, inside the constructor, so they go away only
// after the unload.
#include <pthread.h>

#include "api/lifecycle.h"
#include "platform/native.h"
#include "platform/posix/posix_platform.h"

namespace torvex {
namespace {

// A child forked while another thread was inside a call starts with the lock
// free and no port open.  Nothing waits at fork() itself: a call may last minutes.
// Closing the child's copy of the port leaves the parent's descriptor, the lock
// on the device it holds and its output, as they are.
void start_child() {
    native_process().reset_lock_after_fork();
    native_serial_port().drop_after_fork();
    if (Library* library = loaded_library()) library->link.close();
}

struct LoadedLibrary {
    LoadedLibrary() {
        load_library(native_platform());
        // glibc drops the handler again when the library is unloaded.
        pthread_atfork(nullptr, nullptr, start_child);
    }
    ~LoadedLibrary() { unload_library(); }
};

LoadedLibrary g_loaded;

}  // namespace
}  // namespace torvex
