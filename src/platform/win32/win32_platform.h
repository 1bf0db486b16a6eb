// SPDX-License-Identifier: MIT
// The Win32 backends of the platform services.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "platform/port_closing.h"
#include "platform/services.h"

namespace torvex {

// The error's code and FormatMessageA's text for it, without the line end.
SystemResult win32_failure(DWORD error);

class Win32Clock final : public Clock {
public:
    LocalTime local_time() override;
    int64_t monotonic_ms() override;
};

class Win32SerialPort final : public SerialPort {
public:
    ~Win32SerialPort() override;
    std::string device_path(const char* port_name) override;
    SystemResult open(const std::string& device_path) override;
    bool set_line_settings() override;
    bool purge_input() override;
    bool flush() override;
    bool set_timeouts() override;
    size_t read(uint8_t* buffer, size_t capacity, int32_t wait_ms) override;
    bool device_gone() const override { return gone_; }
    SystemResult write(const uint8_t* data, size_t length, int64_t timeout_ms) override;
    bool modem_status(uint32_t* status) override;
    bool has_handle() const override;
    bool close() override;

private:
    // Sets the read time-outs for a read that waits up to wait_ms.
    bool apply_read_wait(int32_t wait_ms);
    bool limit_write_time(size_t length, int64_t timeout_ms);

    HANDLE handle_ = nullptr;
    bool gone_ = false;
    COMMTIMEOUTS timeouts_ = {};  // as last set on the handle
    int32_t read_wait_ = -1;      // the wait they give a read; -1: not set on this handle
    std::string path_;  // what handle_ was opened from
    Win32Clock clock_;
    PortClosing closing_{SystemPortClose::instance(), clock_};
};

// A named pipe standing in for the serial port: no line settings, time-outs,
// purge or modem lines (those succeed doing nothing); a broken or disconnected
// pipe is a device gone; a busy one is waited for, 2 s at most.
class Win32PipePort final : public SerialPort {
public:
    ~Win32PipePort() override;
    std::string device_path(const char* port_name) override;
    SystemResult open(const std::string& device_path) override;
    bool set_line_settings() override { return true; }
    bool purge_input() override { return true; }
    // Written bytes are in the pipe already; FlushFileBuffers would wait for
    // the other end to read them.
    bool flush() override { return true; }
    bool set_timeouts() override { return true; }
    size_t read(uint8_t* buffer, size_t capacity, int32_t wait_ms) override;
    bool device_gone() const override { return gone_; }
    SystemResult write(const uint8_t* data, size_t length, int64_t timeout_ms) override;
    bool modem_status(uint32_t* status) override;
    bool has_handle() const override;
    bool close() override;

private:
    static HANDLE connect(const std::string& path, DWORD& error);
    OVERLAPPED fresh_io() const;
    bool finish(OVERLAPPED& io, DWORD ms, DWORD& moved, DWORD& error);

    HANDLE handle_ = nullptr;
    HANDLE event_ = nullptr;  // for the one overlapped operation at a time
    bool gone_ = false;
};

// The port the library opens: the serial port, or the pipe for a pipe's path.
class Win32Port final : public SerialPort {
public:
    std::string device_path(const char* port_name) override;
    SystemResult open(const std::string& device_path) override;
    bool set_line_settings() override;
    bool purge_input() override;
    bool flush() override;
    bool set_timeouts() override;
    size_t read(uint8_t* buffer, size_t capacity, int32_t wait_ms) override;
    bool device_gone() const override;
    SystemResult write(const uint8_t* data, size_t length, int64_t timeout_ms) override;
    bool modem_status(uint32_t* status) override;
    bool has_handle() const override;
    bool close() override;

private:
    Win32SerialPort serial_;
    Win32PipePort pipe_;
    SerialPort* active_ = &serial_;
};

class StdoutSink final : public TextSink {
public:
    void write(const char* text) override;
};

// OutputDebugStringA: what a debugger attached to the POS shows.
class DebuggerSink final : public TextSink {
public:
    void write(const char* text) override;
};

class Win32FileAccess final : public FileAccess {
public:
    FileIdentity identity(const char* name) override;
    // LogWriter takes a negative result as unreadable and tries again at the next entry, but 0 as
    // an empty file that has been read.
    long read_prefix(const char* name, char* buffer, size_t capacity) override;
    // LogWriter::write() has already turned line feeds into CR LF, so the bytes must go out
    // untranslated or the CR would be doubled.
    SystemResult append(const char* name, const char* data, size_t length) override;
};

class Win32ModuleLoader final : public ModuleLoader {
public:
    void* load_zlib() override;
    void* find_symbol(void* module, const char* name) override;
    void release(void* module) override;
    CallConvention convention(void* module) override;
};

class Win32Process final : public ProcessServices {
public:
    Win32Process();
    ~Win32Process() override;
    char* allocate_caller_block(size_t size) override;
    void free_caller_block(char* block) override;
    long process_id() override;
    void lock() override;
    void unlock() override;
    uint32_t thread_word() override;
    void set_thread_word(uint32_t value) override;
    uint32_t random_seed() override;
    bool environment_variable(const char* name, std::string& value) override;

private:
    // A critical section must not be moved or copied once initialised, so the object holds only a
    // pointer to it.
    CRITICAL_SECTION* lock_ = nullptr;  // in a zero-filled heap block of its own
    // TlsAlloc's failure value marks "no slot"; 0 could not, being a valid slot index.
    DWORD word_slot_ = TLS_OUT_OF_INDEXES;
};

}  // namespace torvex
