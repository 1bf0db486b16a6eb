// SPDX-License-Identifier: MIT
#include "platform.h"

#include <windows.h>

#include <cstdlib>
#include <io.h>
#include <iostream>

namespace torvex::cli::platform {

namespace {

// Implements the platform functions on the Win32 API. Paths travel as narrow strings in the ANSI
// code page and are widened for the wide-character calls, then narrowed again for results and
// messages. The console's output code page is switched at most once per prepare_console call and
// put back at exit through saved_output_page. Ticker runs its callback on a thread that uses an
// event both as its clock and as its stop signal.
std::wstring widen(const std::string& text) {
    // A length of -1 makes the count include the terminator: "abc" gives 4, and the resize below
    // brings it back to 3. A failed conversion gives 0, hence the one-character buffer and an
    // empty result.
    int n = MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, nullptr, 0);
    std::wstring out(n > 0 ? n : 1, L'\0');
    if (n > 0) MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, &out[0], n);
    out.resize(out.size() - 1);
    return out;
}

std::string narrow(const std::wstring& text) {
    int n = WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string out(n > 0 ? n : 1, '\0');
    if (n > 0) WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, &out[0], n, nullptr, nullptr);
    out.resize(out.size() - 1);
    return out;
}

std::wstring own_folder() {
    std::wstring self(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = GetModuleFileNameW(nullptr, &self[0], static_cast<DWORD>(self.size()));
        if (n == 0) return L"";
        // A truncated path returns the full buffer size, so only a smaller n proves that the whole
        // path fitted; otherwise the buffer doubles and the call is repeated.
        if (n < self.size()) {
            self.resize(n);
            break;
        }
        self.resize(self.size() * 2);
    }
    return self.substr(0, self.find_last_of(L"\\/") + 1);
}

// Zero means the code page was not changed and there is nothing to restore.
UINT saved_output_page = 0;

void restore_output_page() {
    if (saved_output_page) SetConsoleOutputCP(saved_output_page);
}

}  // namespace

std::string default_library_path() { return narrow(own_folder() + L"torvex.dll"); }

void* open_library(const std::string& path, std::string& error) {
    // Always by full path: LoadLibrary with a relative name would search the
    // current directory and PATH.
    std::wstring wide = widen(path);
    std::wstring full(MAX_PATH, L'\0');
    DWORD n = GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), &full[0], nullptr);
    // On success n excludes the terminator; when the buffer is too small it is the size needed.
    // Comparing with the size therefore catches both a failure and an overlong path.
    if (n == 0 || n >= full.size()) {
        error = "cannot load " + path + ": not a usable path";
        return nullptr;
    }
    full.resize(n);
    HMODULE module = LoadLibraryExW(full.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!module) {
        error = "cannot load " + narrow(full) + ": Windows error " + std::to_string(GetLastError());
        return nullptr;
    }
    return reinterpret_cast<void*>(module);
}

void* find_export(void* handle, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle), name));
}

void close_library(void* handle) { FreeLibrary(static_cast<HMODULE>(handle)); }

void release_block(char* block) {
    if (block) GlobalFree(block);
}

bool is_terminal(std::FILE* stream) { return _isatty(_fileno(stream)) != 0; }

bool read_secret(const std::string& prompt, std::string& secret) {
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    // GetConsoleMode fails when input is redirected from a file or pipe, which is how a missing
    // terminal is recognised.
    if (in == INVALID_HANDLE_VALUE || !GetConsoleMode(in, &mode)) return false;
    std::fputs(prompt.c_str(), stderr);
    std::fflush(stderr);
    SetConsoleMode(in, mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT));
    bool ok = static_cast<bool>(std::getline(std::cin, secret));
    SetConsoleMode(in, mode);
    // The user's Enter was not echoed, so the line is ended here.
    std::fputs("\n", stderr);
    return ok;
}

void prepare_console() {
    // The client converts the library's Windows-1252 texts to UTF-8 for display;
    // a console shows them once its output code page is UTF-8.
    if (GetConsoleWindow() == nullptr) return;
    UINT page = GetConsoleOutputCP();
    if (page != CP_UTF8 && SetConsoleOutputCP(CP_UTF8)) {
        saved_output_page = page;
        // The code page belongs to the console and would outlast this process, so it is restored
        // at exit.
        std::atexit(restore_output_page);
    }
}

std::string console_codeset() { return "UTF-8"; }

}  // namespace torvex::cli::platform

namespace torvex::cli::platform {

struct Ticker::State {
    void (*tick)(void*);
    void* context;
    HANDLE stop;
    HANDLE thread;
};

namespace {

DWORD WINAPI tick_loop(LPVOID parameter) {
    // The timeout is the tick interval; a signalled event, or a failed wait, ends the loop.
    auto* s = static_cast<Ticker::State*>(parameter);
    while (WaitForSingleObject(s->stop, 1000) == WAIT_TIMEOUT) s->tick(s->context);
    return 0;
}

}  // namespace

Ticker::Ticker(void (*tick)(void*), void* context) : state_(new State{tick, context, nullptr, nullptr}) {
    // Manual-reset and initially unsignalled. If the event cannot be created no thread is started,
    // and the object simply never ticks.
    state_->stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (state_->stop) state_->thread = CreateThread(nullptr, 0, tick_loop, state_, 0, nullptr);
}

Ticker::~Ticker() {
    if (state_->thread) {
        SetEvent(state_->stop);
        // The thread reads state_ and the event handle, so both must stay valid until it has
        // ended; a tick in progress is waited for.
        WaitForSingleObject(state_->thread, INFINITE);
        CloseHandle(state_->thread);
    }
    if (state_->stop) CloseHandle(state_->stop);
    delete state_;
}

}  // namespace torvex::cli::platform
