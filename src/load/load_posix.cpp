// SPDX-License-Identifier: MIT
// Load and unload of libtorvex.so.  One static object: building it (when the
// library is mapped) loads the library on the platform's services, destroying it
// (at dlclose or process exit) unloads the library, then releases the services.
// At exit() with a call still running on another thread, the unload leaves
// everything in place (api/lifecycle.h), the services too.
#include <pthread.h>

#include "api/lifecycle.h"
#include "platform/native.h"
#include "platform/posix/posix_platform.h"

namespace torvex {
namespace {

// A child forked while another thread was inside a call starts with the lock
// free and no port open (see start_child_process).  Nothing waits at fork()
// itself: a call may last minutes.  The child's copy of the port is dropped
// first: closing it leaves the parent's descriptor, the lock on the device it
// holds and its output as they are.
void start_child() {
    native_process().reset_lock_after_fork();
    native_serial_port().drop_after_fork();
    start_child_process();
}

struct LoadedLibrary {
    LoadedLibrary() {
        load_library(native_platform());
        // glibc drops the handler again when the library is unloaded.
        pthread_atfork(nullptr, nullptr, start_child);
    }
    ~LoadedLibrary() {
        if (unload_library()) release_native_platform();
    }
};

LoadedLibrary g_loaded;

}  // namespace
}  // namespace torvex
