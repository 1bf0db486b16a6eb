// SPDX-License-Identifier: MIT
// The SAT's serial port on Windows: \\.\COMn, 115200 8N1 with DTR and RTS on, and
// read time-outs that return the bytes queued at once, or the first to arrive
// within the read's wait (a silent line: after 100 ms).
#include "platform/win32/win32_platform.h"

#include "platform/win32/device_removal.h"
#include "support/port_name.h"

namespace torvex {

namespace {
constexpr int kDrainTimeoutMs = 500;
constexpr int64_t kWriteTimeoutConstantMs = 500;
bool valid(HANDLE h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }

// Wine (8.0 measured) gives ReadIntervalTimeout and ReadTotalTimeoutMultiplier at
// MAXDWORD no special meaning: a read waits out the whole constant, bytes in hand
// or not.  There an interval of 1 ms ends the read about 1 ms after the last byte.
bool under_wine() {
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// ReadIntervalTimeout and ReadTotalTimeoutMultiplier at MAXDWORD with a constant:
// a read returns at once when bytes are queued, as soon as the first arrives,
// or with none after the constant.  MAXDWORD, 0, 0: at once with whatever is
// queued, nothing included.
void set_read_wait(COMMTIMEOUTS& timeouts, int32_t wait_ms) {
    const bool waits = wait_ms > 0;
    timeouts.ReadIntervalTimeout = waits && under_wine() ? 1 : MAXDWORD;
    timeouts.ReadTotalTimeoutMultiplier = waits && !under_wine() ? MAXDWORD : 0;
    timeouts.ReadTotalTimeoutConstant = waits ? static_cast<DWORD>(wait_ms) : 0;
}
}  // namespace

PortCloseSystem& SystemPortClose::instance() {
    static SystemPortClose system;
    return system;
}

std::string Win32SerialPort::device_path(const char* port_name) {
    return windows_device_path(port_name);
}

SystemResult Win32SerialPort::open(const std::string& device_path) {
    // A handle still held is never overwritten: it would leak and keep the port
    // (opened without sharing) from every later open.
    if (valid(handle_)) return win32_failure(ERROR_BUSY);
    // The last close of this port still under way keeps it busy.
    if (closing_.closing(device_path)) return win32_failure(ERROR_BUSY);
    gone_ = false;
    read_wait_ = -1;
    handle_ = CreateFileA(device_path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                          OPEN_EXISTING, 0, nullptr);
    if (!valid(handle_)) return win32_failure(GetLastError());
    path_ = device_path;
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

// FlushFileBuffers waits as long as the device does not read; the output queue
// is watched instead, within the drain's bound.
bool Win32SerialPort::flush() {
    return closing_.wait_for_output(reinterpret_cast<PortHandle>(handle_), kDrainTimeoutMs);
}

bool Win32SerialPort::set_timeouts() {
    COMMTIMEOUTS timeouts;
    ZeroMemory(&timeouts, sizeof timeouts);
    GetCommTimeouts(handle_, &timeouts);
    set_read_wait(timeouts, kReadWaitMs);
    timeouts.WriteTotalTimeoutMultiplier = 1;
    timeouts.WriteTotalTimeoutConstant = 500;
    timeouts_ = timeouts;
    read_wait_ = -1;
    if (!SetCommTimeouts(handle_, &timeouts)) return false;
    read_wait_ = kReadWaitMs;
    return true;
}

bool Win32SerialPort::apply_read_wait(int32_t wait_ms) {
    if (wait_ms == read_wait_) return true;
    COMMTIMEOUTS timeouts = timeouts_;
    set_read_wait(timeouts, wait_ms);
    if (!SetCommTimeouts(handle_, &timeouts)) return false;
    timeouts_ = timeouts;
    read_wait_ = wait_ms;
    return true;
}

size_t Win32SerialPort::read(uint8_t* buffer, size_t capacity, int32_t wait_ms) {
    const DWORD started = GetTickCount();
    const DWORD wait = wait_ms > 0 ? static_cast<DWORD>(wait_ms) : 0;
    DWORD got = 0;
    // A wait the driver refused to take leaves the time-outs as they were: the
    // read still ends within them.
    apply_read_wait(wait_ms > 0 ? wait_ms : 0);
    if (!ReadFile(handle_, buffer, static_cast<DWORD>(capacity), &got, nullptr)) {
        // A removed device ends the exchange at once; any other failure still
        // takes the read's wait, as a silent line does, so the wait never spins.
        if (is_device_removal_error(GetLastError())) {
            gone_ = true;
            return 0;
        }
        DWORD spent = GetTickCount() - started;
        if (spent < wait) Sleep(wait - spent);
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
    if (!SetCommTimeouts(handle_, &timeouts)) return false;
    timeouts_ = timeouts;  // the read's fields as they were; the next read keeps them
    return true;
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
    if (valid(handle_)) closed = closing_.close(reinterpret_cast<PortHandle>(handle_), path_);
    handle_ = nullptr;
    return closed;
}

long SystemPortClose::queued_output(PortHandle port) {
    DWORD errors = 0;
    COMSTAT status;
    ZeroMemory(&status, sizeof status);
    if (!ClearCommError(reinterpret_cast<HANDLE>(port), &errors, &status)) return -1;
    return static_cast<long>(status.cbOutQue);
}

// What the device has not taken is dropped before the close, so the driver has
// nothing left to wait for.
void SystemPortClose::discard_output(PortHandle port) {
    PurgeComm(reinterpret_cast<HANDLE>(port), PURGE_TXABORT | PURGE_TXCLEAR);
}

bool SystemPortClose::close_waits(PortHandle) { return true; }

bool SystemPortClose::close_here(PortHandle port) {
    return CloseHandle(reinterpret_cast<HANDLE>(port)) != 0;
}

// The thread runs CloseHandle itself (a thread procedure's own signature: one
// pointer in, 32 bits out, WINAPI), so none of the library's code is on it and
// the DLL can be unloaded while the close still waits.
bool SystemPortClose::close_apart(PortHandle port, void** job) {
    HANDLE thread = CreateThread(nullptr, 0, reinterpret_cast<LPTHREAD_START_ROUTINE>(&CloseHandle),
                                 reinterpret_cast<HANDLE>(port), 0, nullptr);
    if (thread == nullptr) return false;
    *job = thread;
    return true;
}

bool SystemPortClose::close_ended(void* job) {
    if (WaitForSingleObject(static_cast<HANDLE>(job), 0) != WAIT_OBJECT_0) return false;
    CloseHandle(static_cast<HANDLE>(job));
    return true;
}

void SystemPortClose::forget(void* job) { CloseHandle(static_cast<HANDLE>(job)); }

void SystemPortClose::pause_ms(int ms) { Sleep(static_cast<DWORD>(ms)); }

// The port's open here is CreateFile on the caller's thread (open above): a
// handle's close never holds another process's open of the port the way a tty's
// close does.
SystemResult SystemPortClose::open_here(const std::string&, PortHandle*) {
    return win32_failure(ERROR_NOT_SUPPORTED);
}
bool SystemPortClose::open_apart(const std::string&, void**) { return false; }
bool SystemPortClose::open_ended(void*, int, PortHandle*, SystemResult*) { return true; }
void SystemPortClose::give_up_open(void*) {}
void SystemPortClose::forget_open(void*) {}

Win32SerialPort::~Win32SerialPort() { close(); }

}  // namespace torvex
