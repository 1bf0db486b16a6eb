// SPDX-License-Identifier: MIT
// The serial port on Windows (--port COMn or \\.\COMn), opened without sharing,
// and Ctrl+C, Ctrl+Break or the console closing as the stop request.
//
// A wait is a ReadFile with the time-outs that make it return as soon as a byte
// is in, or after the wait's time with nothing; the bytes it got are what read()
// then returns.  Writes block, bounded by the write time-outs.
#include <windows.h>

#include <atomic>
#include <cstdio>

#include "serial_line.h"

namespace torvex::sim {

namespace {

std::atomic<bool> g_stop{false};

BOOL WINAPI on_console_event(DWORD event) {
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT || event == CTRL_CLOSE_EVENT) {
        g_stop = true;
        return TRUE;
    }
    return FALSE;
}

// A stop is looked at at least this often while a wait goes on.
constexpr DWORD kStopCheckMs = 200;

std::string system_message(DWORD code) {
    char text[512] = {};
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                             0, text, sizeof text, nullptr);
    while (n > 0 && (text[n - 1] == '\r' || text[n - 1] == '\n' || text[n - 1] == '.')) text[--n] = '\0';
    char number[32];
    std::snprintf(number, sizeof number, " (error %lu)", static_cast<unsigned long>(code));
    return std::string(n ? text : "system error") + number;
}

bool stop_asked(const char* how) {
    if (!g_stop) return false;
    std::fprintf(stderr, "torvex-sim: %s, stopping\n", how);
    return true;
}

class ComPortLine final : public SerialLine {
public:
    explicit ComPortLine(std::string port) : port_(std::move(port)) {
        // COM10 and above open only by their device path; it does for COM1 too.
        path_ = port_.rfind("\\\\.\\", 0) == 0 ? port_ : "\\\\.\\" + port_;
    }
    ~ComPortLine() override { close(); }

    bool open() {
        handle_ = CreateFileA(path_.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                              nullptr);
        if (handle_ == INVALID_HANDLE_VALUE) return fail("cannot open the port " + port_);
        DCB dcb;
        ZeroMemory(&dcb, sizeof dcb);
        dcb.DCBlength = sizeof dcb;
        if (!GetCommState(handle_, &dcb)) return fail("cannot read the settings of the port " + port_);
        dcb.BaudRate = 115200;
        dcb.ByteSize = 8;
        dcb.Parity = NOPARITY;
        dcb.StopBits = ONESTOPBIT;
        dcb.fBinary = TRUE;
        dcb.fParity = FALSE;
        dcb.fOutxCtsFlow = FALSE;
        dcb.fOutxDsrFlow = FALSE;
        dcb.fDsrSensitivity = FALSE;
        dcb.fOutX = FALSE;
        dcb.fInX = FALSE;
        dcb.fNull = FALSE;
        dcb.fAbortOnError = FALSE;
        dcb.fDtrControl = DTR_CONTROL_ENABLE;
        dcb.fRtsControl = RTS_CONTROL_ENABLE;
        if (!SetCommState(handle_, &dcb)) return fail("cannot set up the port " + port_);
        PurgeComm(handle_, PURGE_RXCLEAR | PURGE_TXCLEAR);
        waiting_ms_ = 0;
        return set_wait(kStopCheckMs) || fail("cannot set the time-outs of the port " + port_);
    }

    Events wait(bool want_output, long timeout_ms) override {
        Events events;
        if (stop_asked("Ctrl+C")) {
            events.stop = true;
            return events;
        }
        if (!pending_.empty()) {
            events.input = true;
            return events;
        }
        if (want_output) {
            events.output = true;  // writes wait for room themselves
            return events;
        }
        DWORD slice = timeout_ms < 0 || timeout_ms > static_cast<long>(kStopCheckMs)
                          ? kStopCheckMs
                          : static_cast<DWORD>(timeout_ms);
        if (!set_wait(slice)) {
            reason_ = system_message(GetLastError());
            events.gone = true;
            return events;
        }
        char buffer[65536];
        DWORD got = 0;
        if (!ReadFile(handle_, buffer, sizeof buffer, &got, nullptr)) {
            reason_ = "reading: " + system_message(GetLastError());
            events.gone = true;
            return events;
        }
        pending_.append(buffer, got);
        events.input = got > 0;
        events.stop = stop_asked("Ctrl+C");
        return events;
    }

    long read(char* buffer, size_t capacity) override {
        size_t n = pending_.size() < capacity ? pending_.size() : capacity;
        pending_.copy(buffer, n);
        pending_.erase(0, n);
        return static_cast<long>(n);
    }

    long write(const char* data, size_t size) override {
        DWORD put = 0;
        if (!WriteFile(handle_, data, static_cast<DWORD>(size), &put, nullptr)) {
            reason_ = "writing: " + system_message(GetLastError());
            return -1;
        }
        return static_cast<long>(put);
    }

    const std::string& reason() const override { return reason_; }
    bool can_reopen() const override { return true; }

    void close() override {
        if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
        handle_ = INVALID_HANDLE_VALUE;
        pending_.clear();
    }

    bool reopen() override {
        close();
        return open();
    }

    bool pause(long ms) override {
        for (long left = ms; left > 0; left -= static_cast<long>(kStopCheckMs)) {
            if (stop_asked("Ctrl+C")) return true;
            Sleep(left < static_cast<long>(kStopCheckMs) ? static_cast<DWORD>(left) : kStopCheckMs);
        }
        return stop_asked("Ctrl+C");
    }

    const std::string& name() const override { return port_; }

private:
    // ReadFile returns at once with what is there, else with the first byte to
    // come, else after ms.  A write may take 1 ms a byte and a second more.
    bool set_wait(DWORD ms) {
        if (ms == waiting_ms_) return true;
        COMMTIMEOUTS t;
        ZeroMemory(&t, sizeof t);
        t.ReadIntervalTimeout = MAXDWORD;
        t.ReadTotalTimeoutMultiplier = MAXDWORD;
        t.ReadTotalTimeoutConstant = ms ? ms : 1;
        t.WriteTotalTimeoutMultiplier = 1;
        t.WriteTotalTimeoutConstant = 1000;
        if (!SetCommTimeouts(handle_, &t)) return false;
        waiting_ms_ = ms;
        return true;
    }

    bool fail(const std::string& what) {
        reason_ = what + ": " + system_message(GetLastError());
        close();
        return false;
    }

    std::string port_, path_;
    HANDLE handle_ = INVALID_HANDLE_VALUE;
    DWORD waiting_ms_ = 0;
    std::string pending_;
    std::string reason_;
};

}  // namespace

bool catch_stop_requests(std::string& error) {
    if (SetConsoleCtrlHandler(on_console_event, TRUE)) return true;
    error = "SetConsoleCtrlHandler: " + system_message(GetLastError());
    return false;
}

std::unique_ptr<SerialLine> open_serial_port(const std::string& port, std::string& error) {
    auto line = std::make_unique<ComPortLine>(port);
    if (!line->open()) {
        error = line->reason();
        return nullptr;
    }
    return line;
}

std::unique_ptr<SerialLine> open_pty_link(const std::string&, std::string& error) {
    error = "--link makes a pseudo-terminal, which Windows has not: use --port COMn";
    return nullptr;
}

}  // namespace torvex::sim
