// SPDX-License-Identifier: MIT
// The SAT's serial port on Windows: \\.\COMn, 115200 8N1 with DTR and RTS on, and
// read time-outs that make a read of a silent line return after 100 ms.
#include "platform/win32/win32_platform.h"

#include "platform/win32/device_removal.h"

namespace torvex {

namespace {
constexpr DWORD kTotalReadTimeoutMs = 100;
constexpr int64_t kWriteTimeoutConstantMs = 500;
bool valid(HANDLE h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }
}  // namespace

std::string Win32SerialPort::device_path(const char* port_name) {
    return std::string("\\\\.\\") + port_name;
}

SystemResult Win32SerialPort::open(const std::string& device_path) {
    // A handle still held is never overwritten: it would leak and keep the port
    // (opened without sharing) from every later open.
    if (valid(handle_)) return win32_failure(ERROR_BUSY);
    gone_ = false;
    handle_ = CreateFileA(device_path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                          OPEN_EXISTING, 0, nullptr);
    if (!valid(handle_)) return win32_failure(GetLastError());
    return SystemResult::success();
}

bool Win32SerialPort::set_line_settings() {
    DCB dcb;
    ZeroMemory(&dcb, sizeof dcb);
    dcb.DCBlength = sizeof dcb;
    GetCommState(handle_, &dcb);
    dcb.BaudRate = 115200;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    return SetCommState(handle_, &dcb) != 0;
}

bool Win32SerialPort::purge_input() { return PurgeComm(handle_, PURGE_RXCLEAR) != 0; }

bool Win32SerialPort::flush() { return FlushFileBuffers(handle_) != 0; }

bool Win32SerialPort::set_timeouts() {
    COMMTIMEOUTS timeouts;
    ZeroMemory(&timeouts, sizeof timeouts);
    GetCommTimeouts(handle_, &timeouts);
    timeouts.ReadIntervalTimeout = 50;
    timeouts.ReadTotalTimeoutMultiplier = 0;
    timeouts.ReadTotalTimeoutConstant = kTotalReadTimeoutMs;
    timeouts.WriteTotalTimeoutMultiplier = 1;
    timeouts.WriteTotalTimeoutConstant = 500;
    return SetCommTimeouts(handle_, &timeouts) != 0;
}

size_t Win32SerialPort::read(uint8_t* buffer, size_t capacity) {
    const DWORD started = GetTickCount();
    DWORD got = 0;
    if (!ReadFile(handle_, buffer, static_cast<DWORD>(capacity), &got, nullptr)) {
        // A removed device ends the exchange at once; any other failure still
        // takes the read time-out, as a silent line does, so the wait never spins.
        if (is_device_removal_error(GetLastError())) {
            gone_ = true;
            return 0;
        }
        DWORD spent = GetTickCount() - started;
        if (spent < kTotalReadTimeoutMs) Sleep(kTotalReadTimeoutMs - spent);
        return 0;
    }
    return got;
}

// The write's total time-out for this frame: the port's own (500 ms + 1 ms a
// byte), cut to what the caller allows.  At least 1 ms: zero in both fields
// would mean no time-out at all.
bool Win32SerialPort::limit_write_time(size_t length, int64_t timeout_ms) {
    COMMTIMEOUTS timeouts;
    ZeroMemory(&timeouts, sizeof timeouts);
    if (!GetCommTimeouts(handle_, &timeouts)) return false;
    const int64_t own_ms = kWriteTimeoutConstantMs + static_cast<int64_t>(length);
    int64_t total = own_ms < timeout_ms ? own_ms : timeout_ms;
    if (total < 1) total = 1;
    timeouts.WriteTotalTimeoutMultiplier = 0;
    timeouts.WriteTotalTimeoutConstant = static_cast<DWORD>(total);
    return SetCommTimeouts(handle_, &timeouts) != 0;
}

SystemResult Win32SerialPort::write(const uint8_t* data, size_t length, int64_t timeout_ms) {
    // Without its own limit the write would run on the port's settings; still
    // tried, as a line that refuses time-outs may still take the frame.
    limit_write_time(length, timeout_ms);
    DWORD written = 0;
    if (WriteFile(handle_, data, static_cast<DWORD>(length), &written, nullptr)) {
        // A write time-out completes the call with the frame cut short.
        if (written == length) return SystemResult::success();
        return win32_failure(ERROR_TIMEOUT);
    }
    const DWORD error = GetLastError();
    if (is_device_removal_error(error)) gone_ = true;
    return win32_failure(error);
}

bool Win32SerialPort::modem_status(uint32_t* status) {
    DWORD bits = 0;
    if (!GetCommModemStatus(handle_, &bits)) return false;
    *status = bits;
    return true;
}

bool Win32SerialPort::has_handle() const { return valid(handle_); }

bool Win32SerialPort::close() {
    bool closed = false;
    if (valid(handle_)) closed = CloseHandle(handle_) != 0;
    handle_ = nullptr;
    return closed;
}

Win32SerialPort::~Win32SerialPort() { close(); }

}  // namespace torvex
