// SPDX-License-Identifier: MIT
// The Win32 services, one of each.  Function-local statics: the first call (the
// attach notification) makes them, and the runtime destroys them after the
// detach notification has been handled.
#include "platform/native.h"

#include "platform/win32/usb_setupapi.h"
#include "platform/win32/win32_platform.h"

namespace torvex {

const Platform& native_platform() {
    static Win32Clock clock;
    static Win32Port port;  // a serial port or a named pipe
    static DebuggerSink debugger;
    static StdoutSink console;
    static Win32FileAccess files;
    static Win32ModuleLoader modules;
    static Win32Process process;
    static SetupApiUsbEnumerator usb;
    static const Platform platform{&clock, &port,    &debugger, &console,
                                   &files, &modules, &process,  &usb};
    return platform;
}

}  // namespace torvex
