// SPDX-License-Identifier: MIT
// The POSIX services, one of each, in static storage: made by the first call,
// they are destroyed by release_native_platform() and not at process exit, so a
// call that another thread is still running when the host calls exit() goes on
// on live services until the process ends.
#include "platform/native.h"

#include <new>

#include "platform/posix/posix_platform.h"
#include "platform/posix/usb_sysfs.h"

namespace torvex {

namespace {

struct NativeServices {
    PosixClock clock;
    PosixSerialPort port;
    DebugSink debugger;
    StdoutSink console;
    PosixFileAccess files;
    PosixModuleLoader modules;
    SysfsUsbEnumerator usb;
    PosixProcess process;
    Platform platform{&clock, &port, &debugger, &console, &files, &modules, &process, &usb};
};

alignas(NativeServices) unsigned char g_storage[sizeof(NativeServices)];
NativeServices* g_services = nullptr;

// The first call comes from the library's load, before any export can run.
NativeServices& services() {
    if (!g_services) g_services = new (g_storage) NativeServices();
    return *g_services;
}

}  // namespace

PosixProcess& native_process() { return services().process; }

PosixSerialPort& native_serial_port() { return services().port; }

const Platform& native_platform() { return services().platform; }

void release_native_platform() {
    if (!g_services) return;
    g_services->~NativeServices();
    g_services = nullptr;
}

}  // namespace torvex
