// SPDX-License-Identifier: MIT
// zlib on Windows: the zlib.dll that ships beside torvex.dll (stdcall entry
// points), or any other one put there (most are cdecl).  It is looked for in the
// folder of torvex.dll, then the application's folder, then System32, and never
// in the current directory: a DLL planted in the POS's working folder must not
// run inside the POS.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/win32/stack_convention.h"
#include "platform/win32/stack_safe_call.h"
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

#if defined(__i386__) || defined(_M_IX86)

// On 32-bit Windows a zlib.dll may take stdcall or cdecl calls, and calling it
// the wrong way corrupts the stack.  The core gets these stdcall stubs instead
// of the module's functions: each calls its function through
// torvex_stack_safe_call and notes the convention the first call showed.
// One zlib.dll is loaded at a time, and only under the library lock.
namespace stub {

constexpr size_t kEntries = 8;
void* g_function[kEntries];
CallConvention g_seen = CallConvention::not_seen;

// zlib's Z_VERSION_ERROR: what a refused module's functions give.
constexpr int kRefused = -6;

int call(size_t entry, const uint32_t* words, uint32_t count) {
    if (g_seen == CallConvention::unrecognised) return kRefused;
    int32_t change = 0;
    const int result = torvex_stack_safe_call(g_function[entry], words, count, &change);
    if (g_seen == CallConvention::not_seen) g_seen = convention_of_stack_change(change, count);
    // A function that moved the stack by neither amount did not read the
    // arguments it was given: its result is not to be trusted.
    return g_seen == CallConvention::unrecognised ? kRefused : result;
}

// Every argument of these functions is a pointer, an int or an unsigned long:
// one 4-byte word each, so a stub of N words has the function's own stdcall ABI.
template <size_t Entry, typename... Words>
int __stdcall entry(Words... words) {
    const uint32_t list[] = {words...};
    return call(Entry, list, sizeof...(Words));
}

using W = uint32_t;
struct Entry {
    const char* name;
    void* stub;
};
const Entry kTable[kEntries] = {
    {"compress2", reinterpret_cast<void*>(&entry<0, W, W, W, W, W>)},
    {"uncompress", reinterpret_cast<void*>(&entry<1, W, W, W, W>)},
    {"deflateInit2_", reinterpret_cast<void*>(&entry<2, W, W, W, W, W, W, W, W>)},
    {"deflate", reinterpret_cast<void*>(&entry<3, W, W>)},
    {"deflateEnd", reinterpret_cast<void*>(&entry<4, W>)},
    {"inflateInit_", reinterpret_cast<void*>(&entry<5, W, W, W>)},
    {"inflate", reinterpret_cast<void*>(&entry<6, W, W>)},
    {"inflateEnd", reinterpret_cast<void*>(&entry<7, W>)},
};

void forget() {
    for (void*& f : g_function) f = nullptr;
    g_seen = CallConvention::not_seen;
}

// The stub for the module's function of that name; null when the module lacks
// it, and for a name without a stub (its argument count is not known here).
void* find(HMODULE module, const char* name) {
    for (size_t i = 0; i < kEntries; ++i) {
        if (std::strcmp(kTable[i].name, name) != 0) continue;
        g_function[i] = reinterpret_cast<void*>(GetProcAddress(module, name));
        return g_function[i] ? kTable[i].stub : nullptr;
    }
    return nullptr;
}

}  // namespace stub

#endif  // 32-bit x86

HMODULE load_zlib_module() {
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

}  // namespace

#if defined(__i386__) || defined(_M_IX86)

void* Win32ModuleLoader::load_zlib() {
    stub::forget();
    return load_zlib_module();
}

void* Win32ModuleLoader::find_symbol(void* module, const char* name) {
    return stub::find(static_cast<HMODULE>(module), name);
}

void Win32ModuleLoader::release(void* module) {
    stub::forget();
    FreeLibrary(static_cast<HMODULE>(module));
}

CallConvention Win32ModuleLoader::convention(void*) { return stub::g_seen; }

#else  // 64-bit Windows has one calling convention: the functions as they are.

void* Win32ModuleLoader::load_zlib() { return load_zlib_module(); }

void* Win32ModuleLoader::find_symbol(void* module, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name));
}

void Win32ModuleLoader::release(void* module) { FreeLibrary(static_cast<HMODULE>(module)); }

CallConvention Win32ModuleLoader::convention(void*) { return CallConvention::not_seen; }

#endif

}  // namespace torvex
