// SPDX-License-Identifier: MIT
// The POSIX backends of the platform services.
#pragma once

#include <pthread.h>

#include "platform/services.h"

namespace torvex {

// errno's code and strerror's text for it.
SystemResult posix_failure(int error);

class PosixSerialPort final : public SerialPort {
public:
    ~PosixSerialPort() override;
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
    int fd_ = -1;
    bool gone_ = false;
};

class PosixClock final : public Clock {
public:
    LocalTime local_time() override;
    int64_t monotonic_ms() override;
};

// Standard output, flushed at once so that lines keep their order with the caller's.
class StdoutSink final : public TextSink {
public:
    void write(const char* text) override;
};

// The debugger channel: standard error while TORVEX_DEBUG is set, else nothing.
class DebugSink final : public TextSink {
public:
    void write(const char* text) override;
};

class PosixFileAccess final : public FileAccess {
public:
    FileIdentity identity(const char* name) override;
    long read_prefix(const char* name, char* buffer, size_t capacity) override;
    SystemResult append(const char* name, const char* data, size_t length) override;
};

class PosixModuleLoader final : public ModuleLoader {
public:
    void* load_zlib() override;
    void* find_symbol(void* module, const char* name) override;
    void release(void* module) override;
};

class PosixProcess final : public ProcessServices {
public:
    PosixProcess();
    ~PosixProcess() override;
    char* allocate_caller_block(size_t size) override;
    void free_caller_block(char* block) override;
    long process_id() override;
    void lock() override;
    void unlock() override;
    uint32_t thread_word() override;
    void set_thread_word(uint32_t value) override;
    uint32_t random_seed() override;
    // In a child process after fork(): the lock starts free, whichever of the
    // parent's threads held it.
    void reset_lock_after_fork();

private:
    void init_lock();

    pthread_mutex_t mutex_;
    pthread_key_t word_key_;
    bool word_key_ok_ = false;
};

// The process services native_platform() hands out (the fork handler resets
// their lock).
PosixProcess& native_process();

}  // namespace torvex
