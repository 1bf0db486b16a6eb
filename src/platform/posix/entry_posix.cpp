// SPDX-License-Identifier: MIT
// Load and unload of libtorvex.so.  One static object owns the platform's
// services; building it loads the library on them and destroying it (at dlclose
// or process exit) unloads the library before the services go away.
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
    }
    ~PosixRuntime() { unload_library(); }
};

PosixRuntime g_runtime;

}  // namespace
}  // namespace torvex
