// SPDX-License-Identifier: MIT
// A named pipe (\\.\pipe\NAME) in place of the SAT's serial port: what a
// simulator serves without a virtual serial driver.  A pipe has no line
// settings, comm time-outs, input queue to purge or modem lines: those calls
// succeed doing nothing.  Reads and writes are overlapped, so that a read of a
// silent pipe gives up after 100 ms as a serial read does.
#include "platform/win32/pipe_names.h"
#include "platform/win32/win32_platform.h"

namespace torvex {

namespace {
constexpr DWORD kBusyWaitMs = 2000;
// As the serial port's write time-outs: 500 ms and 1 ms per byte.
constexpr int64_t kWriteTimeoutMs = 500;
bool valid(HANDLE h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }
}  // namespace

std::string Win32PipePort::device_path(const char* port_name) { return port_name; }

// The pipe has one instance: while another client holds it, or while the
// server has not yet taken up the next client, it is busy for a moment.
HANDLE Win32PipePort::connect(const std::string& path, DWORD& error) {
    const DWORD started = GetTickCount();
    for (;;) {
        HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                               OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
        if (valid(h)) return h;
        error = GetLastError();
        const DWORD spent = GetTickCount() - started;
        if (error != ERROR_PIPE_BUSY || spent >= kBusyWaitMs) return nullptr;
        // Whether it says free or not, the next CreateFileA tells.
        if (!WaitNamedPipeA(path.c_str(), kBusyWaitMs - spent)) Sleep(1);
    }
}

SystemResult Win32PipePort::open(const std::string& device_path) {
    if (valid(handle_)) return win32_failure(ERROR_BUSY);
    gone_ = false;
    DWORD error = 0;
    HANDLE pipe = connect(device_path, error);
    if (!pipe) return win32_failure(error);
    if (!event_) event_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (!event_) {
        error = GetLastError();
        CloseHandle(pipe);
        return win32_failure(error);
    }
    handle_ = pipe;
    return SystemResult::success();
}

// Waits up to ms for the operation started on io; past that it is cancelled.
// The operation's own result: true with the bytes moved, or false with the error
// (ERROR_OPERATION_ABORTED when it was cancelled).
bool Win32PipePort::finish(OVERLAPPED& io, DWORD ms, DWORD& moved, DWORD& error) {
    if (WaitForSingleObject(event_, ms) != WAIT_OBJECT_0) CancelIo(handle_);
    if (GetOverlappedResult(handle_, &io, &moved, TRUE)) return true;
    error = GetLastError();
    return false;
}

OVERLAPPED Win32PipePort::fresh_io() const {
    OVERLAPPED io;
    ZeroMemory(&io, sizeof io);
    io.hEvent = event_;
    return io;
}

size_t Win32PipePort::read(uint8_t* buffer, size_t capacity, int32_t wait_ms) {
    const DWORD started = GetTickCount();
    const DWORD wait = wait_ms > 0 ? static_cast<DWORD>(wait_ms) : 0;
    DWORD queued = 0;
    // Not waiting: only what the pipe already holds (a read would block).
    if (wait == 0 && PeekNamedPipe(handle_, nullptr, 0, nullptr, &queued, nullptr) && queued == 0)
        return 0;
    OVERLAPPED io = fresh_io();
    DWORD got = 0, error = 0;
    // An overlapped read of a pipe completes with the first bytes there are.
    bool done = ReadFile(handle_, buffer, static_cast<DWORD>(capacity), nullptr, &io) != 0;
    if (!done) error = GetLastError();
    if ((done || error == ERROR_IO_PENDING) && finish(io, wait, got, error)) return got;
    if (error == ERROR_OPERATION_ABORTED) return 0;  // nothing came within the wait
    if (is_pipe_gone_error(error)) {
        gone_ = true;
        return 0;
    }
    // Any other failure still takes the wait, so the caller's loop never spins.
    DWORD spent = GetTickCount() - started;
    if (spent < wait) Sleep(wait - spent);
    return 0;
}

SystemResult Win32PipePort::write(const uint8_t* data, size_t length, int64_t timeout_ms) {
    OVERLAPPED io = fresh_io();
    DWORD written = 0, error = 0;
    bool done = WriteFile(handle_, data, static_cast<DWORD>(length), nullptr, &io) != 0;
    if (!done) error = GetLastError();
    // The pipe's own write time, cut to what the caller allows.
    const int64_t own_ms = kWriteTimeoutMs + static_cast<int64_t>(length);
    const int64_t allowed = timeout_ms < own_ms ? timeout_ms : own_ms;
    const DWORD limit = allowed > 0 ? static_cast<DWORD>(allowed) : 0;
    if ((done || error == ERROR_IO_PENDING) && finish(io, limit, written, error))
        return SystemResult::success();
    if (error == ERROR_OPERATION_ABORTED) error = ERROR_TIMEOUT;
    if (is_pipe_gone_error(error)) gone_ = true;
    return win32_failure(error);
}

bool Win32PipePort::modem_status(uint32_t* status) {
    *status = 0;
    return true;
}

bool Win32PipePort::has_handle() const { return valid(handle_); }

bool Win32PipePort::close() {
    bool closed = false;
    if (valid(handle_)) closed = CloseHandle(handle_) != 0;
    handle_ = nullptr;
    return closed;
}

Win32PipePort::~Win32PipePort() {
    close();
    if (event_) CloseHandle(event_);
}

}  // namespace torvex
