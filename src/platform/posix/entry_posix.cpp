// Load and unload of libtorvex.so.  One static object owns the platform's
// services; building it loads the library on them and destroying it (at dlclose
// or process exit) unloads the library before the services go away.
#include <pthread.h>

#include "platform/posix/posix_platform.h"
#include "platform/posix/usb_sysfs.h"
#include "api/lifecycle.h"

namespace torvex {
namespace {

struct PosixRuntime {
    PosixClock clock;
    PosixSerialPort port;
    DebugSink debugger;
    StdoutSink console;
    PosixFileAccess files;
    PosixModuleLoader modules;
    PosixProcess process;
    SysfsUsbEnumerator usb;

    PosixRuntime() {
        load_library(
            Platform{&clock, &port, &debugger, &console, &files, &modules, &process, &usb});
        // glibc drops the handler again when the library is unloaded.
        pthread_atfork(nullptr, nullptr, start_child);
    }
    ~PosixRuntime() { unload_library(); }

    static void start_child();
};

PosixRuntime g_runtime;

// A child forked while another thread was inside a call starts with the lock
// free and no port open.  Nothing waits at fork() itself: a call may last minutes.
// Closing the child's copy of the port leaves the parent's descriptor, and the
// lock on the device it holds, as they are.
void PosixRuntime::start_child() {
    g_runtime.process.reset_lock_after_fork();
    if (Library* library = loaded_library()) library->link.close();
}

}  // namespace
}  // namespace torvex
