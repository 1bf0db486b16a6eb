// SPDX-License-Identifier: MIT
// The Win32 backends of the platform services.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "platform/services.h"

namespace torvex {

// The error's code and FormatMessageA's text for it, without the line end.
SystemResult win32_failure(DWORD error);

class Win32SerialPort final : public SerialPort {
public:
    ~Win32SerialPort() override;
    std::string device_path(const char* port_name) override;
    SystemResult open(const std::string& device_path) override;
    bool set_line_settings() override;
    bool purge_input() override;
    bool flush() override;
    bool set_timeouts() override;
    size_t read(uint8_t* buffer, size_t capacity) override;
    bool device_gone() const override { return gone_; }
    SystemResult write(const uint8_t* data, size_t length, int64_t timeout_ms) override;
    bool modem_status(uint32_t* status) override;
    bool has_handle() const override;
    bool close() override;

private:
    bool limit_write_time(size_t length, int64_t timeout_ms);

    HANDLE handle_ = nullptr;
    bool gone_ = false;
};

class Win32Clock final : public Clock {
public:
    LocalTime local_time() override;
    int64_t monotonic_ms() override;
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
    long read_prefix(const char* name, char* buffer, size_t capacity) override;
    SystemResult append(const char* name, const char* data, size_t length) override;
};

class Win32ModuleLoader final : public ModuleLoader {
public:
    void* load_zlib() override;
    void* find_symbol(void* module, const char* name) override;
    void release(void* module) override;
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

private:
    CRITICAL_SECTION* lock_ = nullptr;  // in a zero-filled heap block of its own
    DWORD word_slot_ = TLS_OUT_OF_INDEXES;
};

}  // namespace torvex
