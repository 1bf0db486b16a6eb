// SPDX-License-Identifier: MIT
// The doctor's look at a Windows system: the port (a COM port or a named pipe),
// the zlib.dll the library would load and the convention it was built with.
#include "platform.h"

#include <windows.h>

#include <string>

#include "library_file.h"
#include "platform/win32/stack_convention.h"
#include "platform/win32/stack_safe_call.h"
#include "support/port_name.h"

namespace torvex::cli::platform {

namespace {

std::string system_text(DWORD error) {
    char text[512] = {};
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             error, 0, text, sizeof text, nullptr);
    while (n > 0 && (text[n - 1] == '\r' || text[n - 1] == '\n' || text[n - 1] == '.')) text[--n] = '\0';
    return "Windows error " + std::to_string(error) + (n ? ": " + std::string(text) : "");
}

std::string folder_of(const std::string& path) {
    char full[MAX_PATH];
    DWORD n = GetFullPathNameA(path.c_str(), MAX_PATH, full, nullptr);
    std::string out = n > 0 && n < MAX_PATH ? full : path;
    return out.substr(0, out.find_last_of("\\/") + 1);
}

std::string own_folder() {
    char self[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, self, MAX_PATH);
    return n > 0 && n < MAX_PATH ? folder_of(self) : "";
}

std::string system_folder() {
    char dir[MAX_PATH];
    UINT n = GetSystemDirectoryA(dir, MAX_PATH);
    return n > 0 && n < MAX_PATH ? std::string(dir) + "\\" : "";
}

bool is_file(const std::string& path) {
    DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

#if defined(__i386__) || defined(_M_IX86)
// One call of inflateEnd(NULL) through the library's own stack-safe call: a
// stdcall build takes its argument off the stack, a cdecl build leaves it.
// Every zlib answers a null stream with Z_STREAM_ERROR and touches nothing, so
// the call is harmless either way.
std::string probed_convention(void* inflate_end) {
    const uint32_t null_stream = 0;
    int32_t stack_change = 0;
    torvex_stack_safe_call(inflate_end, &null_stream, 1, &stack_change);
    switch (convention_of_stack_change(stack_change, 1)) {
        case CallConvention::callee_pops:
            return "stdcall (a trial call of inflateEnd took its argument off the stack)";
        case CallConvention::caller_pops:
            return "cdecl (a trial call of inflateEnd left its argument on the stack)";
        default: return "neither cdecl nor stdcall (the library refuses it)";
    }
}
#else
std::string probed_convention(void*) { return "convention not probed in this build"; }
#endif

std::string convention(const std::string& path) {
    if (client_width() == 64) return "the one calling convention of 64-bit Windows";
    HMODULE zlib = LoadLibraryExA(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!zlib) return "cannot be loaded (" + system_text(GetLastError()) + ")";
    std::string out;
    if (void* inflate_end = reinterpret_cast<void*>(GetProcAddress(zlib, "inflateEnd")))
        out = probed_convention(inflate_end);
    else if (GetProcAddress(zlib, "_compress2@20") || GetProcAddress(zlib, "compress2@20"))
        out = "stdcall (decorated names: compress2@20)";
    else if (GetProcAddress(zlib, "compress2"))
        out = "convention unknown (no inflateEnd to try)";
    else
        out = "no compress2: not a zlib the library can use";
    FreeLibrary(zlib);
    return out;
}

}  // namespace

std::string client_file_name() { return "torvex-cli.exe"; }

std::string library_for_client() {
    return std::string("the DLL from the ") + (client_width() == 64 ? "win64" : "win32") + " zip";
}

std::string port_device_path(const std::string& name) { return windows_device_path(name.c_str()); }

// Opened without sharing, as the library opens it, and closed again at once.
PortCheck check_port(const std::string& path) {
    HANDLE port = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    if (port != INVALID_HANDLE_VALUE) {
        CloseHandle(port);
        return {PortCheck::State::kOpens, "opens"};
    }
    const DWORD error = GetLastError();
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND: return {PortCheck::State::kMissing, "does not exist"};
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_PIPE_BUSY:
            // A COM port or a pipe instance serves one program at a time; Windows
            // does not say which has it.
            return {PortCheck::State::kHeld,
                    "is held by another program (Windows does not say which): " + system_text(error)};
        default: return {PortCheck::State::kFailed, "cannot be opened: " + system_text(error)};
    }
}

// The library's order: its own folder, the application's folder, System32.
std::string zlib_finding(const std::string& library_path) {
    const std::string folders[] = {folder_of(library_path), own_folder(), system_folder()};
    for (const std::string& folder : folders) {
        if (folder.empty() || !is_file(folder + "zlib.dll")) continue;
        return folder + "zlib.dll: " + convention(folder + "zlib.dll");
    }
    return "no zlib.dll beside " + folder_of(library_path) +
           ", beside the client or in System32: sales cannot be compressed";
}

}  // namespace torvex::cli::platform
