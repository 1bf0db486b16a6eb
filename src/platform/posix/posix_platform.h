// SPDX-License-Identifier: MIT
// The POSIX backends of the platform services.
#pragma once

#include <pthread.h>

#include "platform/port_closing.h"
#include "platform/services.h"

namespace torvex {

// errno's code and strerror's text for it.
SystemResult posix_failure(int error);

class PosixClock final : public Clock {
public:
    LocalTime local_time() override;
    int64_t monotonic_ms() override;
};

class PosixSerialPort final : public SerialPort {
public:
    ~PosixSerialPort() override;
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
    // In a child after fork(): closes the child's copy of the descriptor, which
    // leaves the device and the parent's output alone, and forgets the parent's
    // closes under way.
    void drop_after_fork();

private:
    // The bytes queued on the descriptor now, without waiting for more.
    size_t read_queued(uint8_t* buffer, size_t capacity);

    int fd_ = -1;
    bool gone_ = false;
    std::string path_;  // what fd_ was opened from
    PosixClock clock_;
    PortClosing closing_{SystemPortClose::instance(), clock_};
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
    // libz.so.1 has one convention only.
    CallConvention convention(void*) override { return CallConvention::not_seen; }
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
    bool environment_variable(const char* name, std::string& value) override;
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
// Destroys the services native_platform() made (the library's unload, when it
// freed everything); the next native_platform() call makes them anew.
void release_native_platform();
// The serial port native_platform() hands out (the fork handler drops it).
PosixSerialPort& native_serial_port();

}  // namespace torvex
