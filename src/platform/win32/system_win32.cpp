// SPDX-License-Identifier: MIT
// Clock, text sinks, files and process services on Windows.
#include <share.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "platform/win32/win32_platform.h"
// RtlGenRandom, exported by ADVAPI32 as SystemFunction036; needs windows.h first.
#include <ntsecapi.h>

namespace torvex {

// The code comes in as an argument because FormatMessageA may itself change the last error. When
// the system has no text for it, n is 0 and the result carries the number with an empty text.
SystemResult win32_failure(DWORD error) {
    char text[512] = {};
    // No insert arguments are passed, so IGNORE_INSERTS is needed to leave placeholders such as %1
    // in the text as they are.
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             error, 0, text, sizeof text, nullptr);
    while (n > 0 && (text[n - 1] == '\r' || text[n - 1] == '\n')) --n;
    return SystemResult::failure(error, std::string(text, n));
}

LocalTime Win32Clock::local_time() {
    SYSTEMTIME t;
    GetLocalTime(&t);
    return {t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds};
}

// The 64-bit count does not wrap after about 49.7 days as GetTickCount does, so differences stay
// valid in a long-running process.
int64_t Win32Clock::monotonic_ms() { return static_cast<int64_t>(GetTickCount64()); }

void StdoutSink::write(const char* text) {
    std::fputs(text, stdout);
    std::fflush(stdout);
}

void DebuggerSink::write(const char* text) { OutputDebugStringA(text); }

// One attribute query: no handle is kept on the caller's folder between entries.
FileIdentity Win32FileAccess::identity(const char* name) {
    FileIdentity id;
    WIN32_FILE_ATTRIBUTE_DATA data;
    // Any failed query, not just a missing file, returns the default identity, so two failures in
    // a row compare equal.
    if (!GetFileAttributesExA(name, GetFileExInfoStandard, &data)) return id;
    id.exists = true;
    // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
    // High 1 and low 5 give 4294967301.
    id.size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    auto ticks = [](const FILETIME& t) {
        return static_cast<int64_t>((static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime);
    };
    id.modified = ticks(data.ftLastWriteTime);
    id.changed = ticks(data.ftCreationTime);  // a file saved by replacing it is a new one
    return id;
}

long Win32FileAccess::read_prefix(const char* name, char* buffer, size_t capacity) {
    FILE* file = _fsopen(name, "rb", _SH_DENYNO);
    if (!file) return -1;
    // An empty file gives 0, distinct from the -1 of a failed open. The buffer gets no terminator.
    size_t n = std::fread(buffer, 1, capacity, file);
    std::fclose(file);
    return static_cast<long>(n);
}

SystemResult Win32FileAccess::append(const char* name, const char* data, size_t length) {
    // Binary append: the log writer already stores line ends as CR LF.  The C
    // runtime's calls leave the system's own error in GetLastError().
    FILE* file = _fsopen(name, "ab", _SH_DENYNO);
    if (!file) return win32_failure(GetLastError());
    SystemResult result;
    // Flushing here brings out write errors that buffering would hide until fclose, whose result
    // is not looked at. The error is read before fclose can change it.
    if (std::fwrite(data, 1, length, file) != length || std::fflush(file) != 0)
        result = win32_failure(GetLastError());
    std::fclose(file);
    return result;
}

Win32Process::Win32Process() {
    lock_ = static_cast<CRITICAL_SECTION*>(
        HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(CRITICAL_SECTION)));
    if (lock_) InitializeCriticalSection(lock_);
    word_slot_ = TlsAlloc();
}

Win32Process::~Win32Process() {
    if (word_slot_ != TLS_OUT_OF_INDEXES) TlsFree(word_slot_);
    if (lock_) {
        DeleteCriticalSection(lock_);
        HeapFree(GetProcessHeap(), 0, lock_);
    }
}

char* Win32Process::allocate_caller_block(size_t size) {
    // With GMEM_FIXED the returned handle is the pointer itself, so the caller can use it directly
    // and pass it to GlobalFree.
    return static_cast<char*>(GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, size));
}

void Win32Process::free_caller_block(char* block) { GlobalFree(block); }

long Win32Process::process_id() { return static_cast<long>(GetCurrentProcessId()); }

void Win32Process::lock() {
    if (lock_) EnterCriticalSection(lock_);
}

void Win32Process::unlock() {
    if (lock_) LeaveCriticalSection(lock_);
}

uint32_t Win32Process::thread_word() {
    if (word_slot_ == TLS_OUT_OF_INDEXES) return 0;
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(TlsGetValue(word_slot_)));
}

// The value is stored in the slot's pointer itself, so a thread that ends leaves nothing to free.
void Win32Process::set_thread_word(uint32_t value) {
    if (word_slot_ != TLS_OUT_OF_INDEXES)
        TlsSetValue(word_slot_, reinterpret_cast<void*>(static_cast<uintptr_t>(value)));
}

// The process's own environment block, which is what a parent hands a child:
// the C runtime's copy may lag behind SetEnvironmentVariable.
bool Win32Process::environment_variable(const char* name, std::string& value) {
    std::vector<char> buffer(256);
    for (;;) {
        SetLastError(ERROR_SUCCESS);
        DWORD n = GetEnvironmentVariableA(name, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) {
            if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return false;
            value.clear();  // set, and empty
            return true;
        }
        if (n < buffer.size()) {
            value.assign(buffer.data(), n);
            return true;
        }
        buffer.resize(n);  // n counts the terminator when the buffer was too small
    }
}

uint32_t Win32Process::random_seed() {
    uint32_t seed = 0;
    if (RtlGenRandom(&seed, sizeof seed)) return seed;
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    // The process id moves to the upper half so that small ids do not overlap the thread id:
    // 0x1234 becomes 0x12340000.
    return static_cast<uint32_t>(counter.QuadPart) ^ static_cast<uint32_t>(counter.QuadPart >> 32) ^
           (GetCurrentProcessId() << 16) ^ GetCurrentThreadId() ^ GetTickCount();
}

}  // namespace torvex
