// SPDX-License-Identifier: MIT
// The DLL's entry point.  The services are static objects, built by the runtime
// before the attach notification and destroyed after the detach one, so the
// library is loaded and unloaded on live services.
#include "platform/win32/usb_setupapi.h"
#include "platform/win32/win32_platform.h"
#include "api/lifecycle.h"

namespace torvex {
namespace {

Win32Clock g_clock;
Win32SerialPort g_port;
DebuggerSink g_debugger;
StdoutSink g_console;
Win32FileAccess g_files;
Win32ModuleLoader g_modules;
Win32Process g_process;
SetupApiUsbEnumerator g_usb;

}  // namespace
}  // namespace torvex

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    using namespace torvex;
    try {
        if (reason == DLL_PROCESS_ATTACH)
            load_library(Platform{&g_clock, &g_port, &g_debugger, &g_console, &g_files,
                                  &g_modules, &g_process, &g_usb});
        else if (reason == DLL_PROCESS_DETACH)
            unload_library();
    } catch (...) {
    }
    return TRUE;  // loading never fails on the library's account
}
