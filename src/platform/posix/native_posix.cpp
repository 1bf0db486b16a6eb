// SPDX-License-Identifier: MIT
// The POSIX services, one of each.  Function-local statics: the first call makes
// them, and they are destroyed after everything made before that call returned,
// the library's load object among them.
#include "platform/native.h"

#include "platform/posix/posix_platform.h"
#include "platform/posix/usb_sysfs.h"

namespace torvex {

PosixProcess& native_process() {
    static PosixProcess process;
    return process;
}

PosixSerialPort& native_serial_port() {
    static PosixSerialPort port;
    return port;
}

const Platform& native_platform() {
    static PosixClock clock;
    PosixSerialPort& port = native_serial_port();
    static DebugSink debugger;
    static StdoutSink console;
    static PosixFileAccess files;
    static PosixModuleLoader modules;
    static SysfsUsbEnumerator usb;
    static const Platform platform{&clock, &port,    &debugger,         &console,
                                   &files, &modules, &native_process(), &usb};
    return platform;
}

}  // namespace torvex
