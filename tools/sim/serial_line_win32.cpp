// SPDX-License-Identifier: MIT
// The lines on Windows: a serial port (--port COMn or \\.\COMn), opened without
// sharing, or a named pipe (--pipe NAME, \\.\pipe\NAME), and Ctrl+C,
// Ctrl+Break or the console closing as the stop request.
//
// On the serial port a wait is a ReadFile with the time-outs that make it
// return as soon as a byte is in, or after the wait's time with nothing; the
// bytes it got are what read() then returns.  Writes block, bounded by the
// write time-outs.  The pipe does the same with overlapped I/O.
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

// What both lines share: a wait that looks at the stop request, then at the
// bytes already taken in, then takes in more; read() hands those bytes out.
class BufferedLine : public SerialLine {
public:
    Events wait(bool want_output, long timeout_ms) override {
        Events events;
        if (stop_asked("Ctrl+C")) {
            events.stop = true;
            return events;
        }
        if (!take_in(0, events)) return events;
        if (!pending_.empty()) {
            events.input = true;
            return events;
        }
        if (want_output) {
            events.output = true;  // writes wait for room themselves
            return events;
        }
        if (!take_in(slice_of(timeout_ms), events)) return events;
        events.input = !pending_.empty();
        events.stop = stop_asked("Ctrl+C");
        return events;
    }

    long read(char* buffer, size_t capacity) override {
        size_t n = pending_.size() < capacity ? pending_.size() : capacity;
        pending_.copy(buffer, n);
        pending_.erase(0, n);
        return static_cast<long>(n);
    }

    bool pause(long ms) override {
        for (long left = ms; left > 0; left -= static_cast<long>(kStopCheckMs)) {
            if (stop_asked("Ctrl+C")) return true;
            Sleep(left < static_cast<long>(kStopCheckMs) ? static_cast<DWORD>(left) : kStopCheckMs);
        }
        return stop_asked("Ctrl+C");
    }

    const std::string& reason() const override { return reason_; }

protected:
    // Adds to pending_ what the line brings within ms (0: what is there already);
    // false, with events.gone or events.failed and reason_, when it cannot.
    virtual bool take_in(DWORD ms, Events& events) = 0;

    // The slice of a wait: at most kStopCheckMs, so that a stop is seen.
    static DWORD slice_of(long timeout_ms) {
        return timeout_ms < 0 || timeout_ms > static_cast<long>(kStopCheckMs)
                   ? kStopCheckMs
                   : static_cast<DWORD>(timeout_ms);
    }

    std::string pending_;
    std::string reason_;
};

class ComPortLine final : public BufferedLine {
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
        // Output only: a request the host sent while the port was being reopened
        // (a replug) is still there to be served.
        PurgeComm(handle_, PURGE_TXCLEAR);
        waiting_ms_ = 0;
        return set_wait(kStopCheckMs) || fail("cannot set the time-outs of the port " + port_);
    }

    bool take_in(DWORD ms, Events& events) override {
        if (ms == 0) return true;  // the port is read only by a wait with time to spend
        if (!set_wait(ms)) {
            reason_ = system_message(GetLastError());
            events.gone = true;
            return false;
        }
        char buffer[65536];
        DWORD got = 0;
        if (!ReadFile(handle_, buffer, sizeof buffer, &got, nullptr)) {
            reason_ = "reading: " + system_message(GetLastError());
            events.gone = true;
            return false;
        }
        pending_.append(buffer, got);
        return true;
    }

    long write(const char* data, size_t size) override {
        DWORD put = 0;
        if (!WriteFile(handle_, data, static_cast<DWORD>(size), &put, nullptr)) {
            reason_ = "writing: " + system_message(GetLastError());
            return -1;
        }
        return static_cast<long>(put);
    }

    // At the first open only: what came before the simulator started is from a
    // host that has given up on it, as a device just powered up never sees it.
    void discard_stale_input() { PurgeComm(handle_, PURGE_RXCLEAR); }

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
};

#ifndef PIPE_REJECT_REMOTE_CLIENTS
#define PIPE_REJECT_REMOTE_CLIENTS 0x00000008
#endif

// The host closed its end or let go of it: the next client is awaited.
bool client_left(DWORD error) {
    return error == ERROR_BROKEN_PIPE || error == ERROR_NO_DATA || error == ERROR_PIPE_NOT_CONNECTED;
}

void restart(OVERLAPPED& io) {
    HANDLE event = io.hEvent;
    ZeroMemory(&io, sizeof io);
    io.hEvent = event;
}

// --pipe: a named pipe with one instance, which the host opens as its port.
// The library opens and closes its port for every exchange, so a client that
// leaves is not a line gone: the pipe takes up the next one.  What is written
// while no client is there is lost, as on a line nobody listens to.
class PipeLine final : public BufferedLine {
public:
    explicit PipeLine(std::string path) : path_(std::move(path)) {}
    ~PipeLine() override {
        if (pipe_ != INVALID_HANDLE_VALUE) {
            CancelIo(pipe_);
            CloseHandle(pipe_);
        }
        for (HANDLE e : {io_.hEvent, write_io_.hEvent})
            if (e) CloseHandle(e);
    }

    bool open() {
        pipe_ = CreateNamedPipeA(path_.c_str(),
                                 PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                 PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                                 1, kBufferSize, kBufferSize, 0, nullptr);
        if (pipe_ == INVALID_HANDLE_VALUE) return failed("cannot make the pipe " + path_, GetLastError());
        io_.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        write_io_.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        if (!io_.hEvent || !write_io_.hEvent) return failed("cannot make an event", GetLastError());
        return listen();
    }

    bool take_in(DWORD ms, Events& events) override {
        events.failed = !poll(ms);
        return !events.failed;
    }

    long write(const char* data, size_t size) override {
        if (!connected_) return static_cast<long>(size);
        restart(write_io_);
        DWORD put = 0;
        BOOL ok = WriteFile(pipe_, data, static_cast<DWORD>(size), nullptr, &write_io_);
        DWORD error = ok ? 0 : GetLastError();
        if (ok || error == ERROR_IO_PENDING) {
            // As the serial port's write time-outs: 1 ms a byte and a second more.
            if (WaitForSingleObject(write_io_.hEvent, 1000 + static_cast<DWORD>(size)) != WAIT_OBJECT_0)
                CancelIo(pipe_);
            ok = GetOverlappedResult(pipe_, &write_io_, &put, TRUE);
            error = ok ? 0 : GetLastError();
        }
        if (ok || error == ERROR_OPERATION_ABORTED) return static_cast<long>(put);
        if (client_left(error)) return next_client() ? static_cast<long>(size) : -1;
        failed("writing", error);
        return -1;
    }

    // The hangup fault: the client is let go, as a device unplugged.
    bool hang_up() override { return next_client(); }

    const std::string& name() const override { return path_; }

private:
    static constexpr DWORD kBufferSize = 65536;

    bool failed(const std::string& what, DWORD error) {
        reason_ = what + ": " + system_message(error);
        return false;
    }

    // The pipe waits for a client; one may be there already.
    bool listen() {
        restart(io_);
        connected_ = false;
        io_pending_ = false;
        if (ConnectNamedPipe(pipe_, &io_)) return io_pending_ = true;
        const DWORD error = GetLastError();
        if (error == ERROR_IO_PENDING) return io_pending_ = true;
        if (error == ERROR_PIPE_CONNECTED) return connected_ = true;
        return failed("waiting for a client on " + path_, error);
    }

    bool next_client() {
        if (io_pending_) {
            CancelIo(pipe_);
            DWORD got = 0;
            if (GetOverlappedResult(pipe_, &io_, &got, TRUE) && connected_) pending_.append(buffer_, got);
        }
        DisconnectNamedPipe(pipe_);
        return listen();
    }

    bool start_read() {
        restart(io_);
        if (ReadFile(pipe_, buffer_, sizeof buffer_, nullptr, &io_)) return io_pending_ = true;
        const DWORD error = GetLastError();
        if (error == ERROR_IO_PENDING) return io_pending_ = true;
        return client_left(error) ? next_client() : failed("reading", error);
    }

    // Takes in what the pending connect or read brought within ms; false, with
    // reason(), when the pipe itself failed.
    bool poll(DWORD ms) {
        if (connected_ && !io_pending_ && !start_read()) return false;
        if (!io_pending_ || WaitForSingleObject(io_.hEvent, ms) != WAIT_OBJECT_0) return true;
        io_pending_ = false;
        DWORD got = 0;
        const BOOL ok = GetOverlappedResult(pipe_, &io_, &got, FALSE);
        const DWORD error = ok ? 0 : GetLastError();
        if (!connected_) {
            if (!ok && error != ERROR_PIPE_CONNECTED) return failed("waiting for a client", error);
            connected_ = true;
            return true;
        }
        if (ok) pending_.append(buffer_, got);
        // A write that timed out cancels the read with it: it is started again.
        if (ok || error == ERROR_OPERATION_ABORTED) return true;
        return client_left(error) ? next_client() : failed("reading", error);
    }

    std::string path_;
    HANDLE pipe_ = INVALID_HANDLE_VALUE;
    OVERLAPPED io_{};        // the connect, then the reads
    OVERLAPPED write_io_{};  // the writes
    bool connected_ = false;
    bool io_pending_ = false;
    char buffer_[65536];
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
    line->discard_stale_input();
    return line;
}

std::unique_ptr<SerialLine> open_named_pipe(const std::string& name, std::string& error) {
    const bool full = name.size() > 9 && CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, name.c_str(), 9,
                                                        "\\\\.\\pipe\\", 9) == CSTR_EQUAL;
    auto line = std::make_unique<PipeLine>(full ? name : "\\\\.\\pipe\\" + name);
    if (!line->open()) {
        error = line->reason();
        return nullptr;
    }
    return line;
}

std::unique_ptr<SerialLine> open_pty_link(const std::string&, std::string& error) {
    error = "--link makes a pseudo-terminal, which Windows has not: use --pipe NAME or --port COMn";
    return nullptr;
}

}  // namespace torvex::sim
