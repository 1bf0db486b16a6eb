// SPDX-License-Identifier: MIT
// zlib on Windows: the zlib.dll that ships beside torvex.dll, with stdcall entry
// points.  It is looked for in the folder of torvex.dll, then the application's
// folder, then System32, and never in the current directory: a DLL planted in
// the POS's working folder must not run inside the POS.
#include <cstring>

#include "platform/win32/win32_platform.h"

#ifndef LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR
#define LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR 0x00000100
#define LOAD_LIBRARY_SEARCH_APPLICATION_DIR 0x00000200
#define LOAD_LIBRARY_SEARCH_SYSTEM32 0x00000800
#endif
#ifndef GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS
#define GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT 0x00000002
#define GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS 0x00000004
#endif

namespace torvex {

namespace {

const char kZlibName[] = "zlib.dll";

// Windows 8 and later, and Windows 7 with KB2533623, have the search flags; the
// documented test for them is the presence of AddDllDirectory.
bool has_search_flags() {
    HMODULE kernel = GetModuleHandleA("kernel32.dll");
    return kernel && GetProcAddress(kernel, "AddDllDirectory") != nullptr;
}

// "<folder of module>\zlib.dll"; false when the path cannot be had or is too long.
bool beside(HMODULE module, char (&path)[MAX_PATH]) {
    DWORD n = GetModuleFileNameA(module, path, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return false;
    char* slash = std::strrchr(path, '\\');
    if (!slash) return false;
    size_t folder = static_cast<size_t>(slash - path) + 1;
    if (folder + sizeof kZlibName > MAX_PATH) return false;
    std::memcpy(path + folder, kZlibName, sizeof kZlibName);
    return true;
}

bool in_system_folder(char (&path)[MAX_PATH]) {
    UINT n = GetSystemDirectoryA(path, MAX_PATH);
    if (n == 0 || n + 1 + sizeof kZlibName > MAX_PATH) return false;
    path[n] = '\\';
    std::memcpy(path + n + 1, kZlibName, sizeof kZlibName);
    return true;
}

// Any address inside torvex.dll names the module.
const char kInsideThisModule = 0;

HMODULE this_module() {
    HMODULE self = nullptr;
    if (!GetModuleHandleExA(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            &kInsideThisModule, &self))
        return nullptr;
    return self;
}

// Full paths only.  Dependencies of zlib.dll come from its own folder and System32.
HMODULE load_full_path(const char* path, bool search_flags) {
    DWORD flags = search_flags ? LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32
                               : LOAD_WITH_ALTERED_SEARCH_PATH;
    return LoadLibraryExA(path, nullptr, flags);
}

}  // namespace

void* Win32ModuleLoader::load_zlib() {
    const bool flags = has_search_flags();
    char path[MAX_PATH];

    HMODULE self = this_module();
    if (self && beside(self, path)) {
        if (HMODULE m = load_full_path(path, flags)) return m;
    }
    if (flags) {
        // A bare name with these flags alone searches only the named folders.
        if (HMODULE m = LoadLibraryExA(kZlibName, nullptr, LOAD_LIBRARY_SEARCH_APPLICATION_DIR))
            return m;
        if (HMODULE m = LoadLibraryExA(kZlibName, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32))
            return m;
        return nullptr;
    }
    if (beside(GetModuleHandleA(nullptr), path)) {
        if (HMODULE m = load_full_path(path, false)) return m;
    }
    if (in_system_folder(path)) {
        if (HMODULE m = load_full_path(path, false)) return m;
    }
    return nullptr;
}

void* Win32ModuleLoader::find_symbol(void* module, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name));
}

void Win32ModuleLoader::release(void* module) { FreeLibrary(static_cast<HMODULE>(module)); }

}  // namespace torvex
