// SPDX-License-Identifier: MIT
// The DLL's entry point.  The attach notification loads the library on the
// platform's services, made by that first native_platform() call; the runtime
// destroys them only after the detach notification, so the library is loaded
// and unloaded on live services.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "api/lifecycle.h"
#include "platform/native.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    using namespace torvex;
    try {
        if (reason == DLL_PROCESS_ATTACH)
            load_library(native_platform());
        else if (reason == DLL_PROCESS_DETACH)
            unload_library();
    } catch (...) {
    }
    return TRUE;  // loading never fails on the library's account
}
