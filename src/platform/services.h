// SPDX-License-Identifier: MIT
// The operating-system services the portable core uses.  Each has one backend per
// platform (src/platform/win32, src/platform/posix) and a fake under tests/fakes.
// The core includes no system header; it sees the platform only through these.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

namespace torvex {

// How a call on the system ended: success, or the system's own error number for
// the failure (errno on POSIX, GetLastError() on Windows) and the system's text
// for it (strerror; FormatMessageA without its line end, in the system's ANSI
// code page), passed on as the system gave it.
struct SystemResult {
    bool ok = true;
    uint32_t error = 0;
    std::string text;

    static SystemResult success() { return {}; }
    static SystemResult failure(uint32_t error, std::string text) {
        return {false, error, std::move(text)};
    }
    explicit operator bool() const { return ok; }
};

struct LocalTime {
    int year, month, day, hour, minute, second, millisecond;
};

class Clock {
public:
    virtual ~Clock() = default;
    // Local wall-clock time with milliseconds, for log time stamps.
    virtual LocalTime local_time() = 0;
    // Milliseconds that never go back (unlike the calendar): the exchange's limits
    // and bounds.
    virtual int64_t monotonic_ms() = 0;
};

// How long a read of a silent line waits for the first byte unless told otherwise.
constexpr int32_t kReadWaitMs = 100;

// Modem status bits as the device line reports them.
constexpr uint32_t kModemCtsOn = 0x10;
constexpr uint32_t kModemDsrOn = 0x20;

// The SAT's serial port.  The link opens it at the start of every exchange and
// closes it at the end; all calls but device_path/open/close happen while open.
class SerialPort {
public:
    virtual ~SerialPort() = default;
    // The path opened for a port name ("\\.\COM3" on Windows, "$TORVEX_DEV_DIR/COM3"
    // elsewhere; see support/port_name.h for names already in path form).  Also
    // what the log shows.
    virtual std::string device_path(const char* port_name) = 0;
    // Opens without sharing, synchronous I/O.  A failure leaves the port closed,
    // or, when a handle is still held, leaves that handle as it is.
    virtual SystemResult open(const std::string& device_path) = 0;
    // 115200 baud, 8 data bits, no parity, 1 stop bit, DTR and RTS on; other
    // settings kept.  False when the driver refused the settings.
    virtual bool set_line_settings() = 0;
    // Discards bytes waiting in the input queue.
    virtual bool purge_input() = 0;
    // Pushes out bytes still queued for the device.
    virtual bool flush() = 0;
    // Reads return as soon as bytes are there (see read); writes may take 500 ms
    // + 1 ms per byte (and never more than the caller allows, see write()).
    virtual bool set_timeouts() = 0;
    // The bytes already queued, up to capacity, returned at once; when none are,
    // it waits up to wait_ms (0: not at all) for the first to arrive and returns
    // with what came with it, never waiting for more.  0 for a silent line (after
    // wait_ms) and for a failed read alike: a failed read still takes its wait,
    // so a caller's loop never spins.  A read that fails because the device has
    // gone returns at once, and device_gone() tells it from a silent line.
    virtual size_t read(uint8_t* buffer, size_t capacity, int32_t wait_ms) = 0;
    // True once a read or write failed because the device is no longer there
    // (unplugged, the line hung up); false again after the next open.
    virtual bool device_gone() const = 0;
    // Writes the whole frame within the port's own write time and never longer
    // than timeout_ms (0 or less: only what goes out at once); a failure when
    // the write failed or did not finish in time.
    virtual SystemResult write(const uint8_t* data, size_t length, int64_t timeout_ms) = 0;
    // Modem status bits (kModemCtsOn, kModemDsrOn); false when unavailable.
    virtual bool modem_status(uint32_t* status) = 0;
    // True while a valid handle is held.
    virtual bool has_handle() const = 0;
    // Closes a valid handle: the close call's success; false when nothing was open.
    virtual bool close() = 0;
};

// A sink for plain text: the debugger channel and the process's standard output.
class TextSink {
public:
    virtual ~TextSink() = default;
    virtual void write(const char* text) = 0;
};

// What tells one version of a file from another without reading it.  Two
// readings that are equal mean the file was not changed in between (as far as
// the file system's time stamps can tell).
struct FileIdentity {
    bool exists = false;
    uint64_t size = 0;
    int64_t modified = 0;  // last write, in the file system's own units
    int64_t changed = 0;   // last change of the file or its entry (0 where unknown)
    uint64_t serial = 0;   // inode and device, or 0 where there is none
    bool operator==(const FileIdentity& o) const {
        return exists == o.exists && size == o.size && modified == o.modified &&
               changed == o.changed && serial == o.serial;
    }
    bool operator!=(const FileIdentity& o) const { return !(*this == o); }
};

// File access for the log writer and the configuration reader.
class FileAccess {
public:
    virtual ~FileAccess() = default;
    // The file's identity (a stat, no open); exists is false when it is missing.
    virtual FileIdentity identity(const char* name) = 0;
    // Reads up to capacity bytes from the start of the file; -1 when it cannot be
    // opened.  Binary: no line-end translation.
    virtual long read_prefix(const char* name, char* buffer, size_t capacity) = 0;
    // Opens for appending (created if missing, sharing that denies nothing), writes
    // the bytes unchanged, flushes and closes.  A failure when it cannot be opened
    // or written.
    virtual SystemResult append(const char* name, const char* data, size_t length) = 0;
};

// How a module's functions were found to take their arguments off the stack.
// Only 32-bit Windows has two ways (a zlib.dll may be built either way); the
// platform calls them so that the stack is right with both.
enum class CallConvention {
    not_seen,      // no call has shown it yet, or the platform has one way only
    caller_pops,   // cdecl: the caller removes the arguments
    callee_pops,   // stdcall: the function removes them
    unrecognised,  // neither: the module is refused, its calls give Z_VERSION_ERROR
};

// Dynamic modules (zlib).
class ModuleLoader {
public:
    virtual ~ModuleLoader() = default;
    // Loads the platform's zlib from trusted folders only (never the current
    // directory); null when it cannot be loaded.
    virtual void* load_zlib() = 0;
    // An entry point of the module, to be called with TORVEX_API; null when the
    // module lacks it.  On 32-bit Windows it is a stub that calls the module's
    // function whichever convention that was built with.
    virtual void* find_symbol(void* module, const char* name) = 0;
    virtual void release(void* module) = 0;
    // The convention the module's functions showed in the calls made through
    // find_symbol's entry points since the module was loaded.
    virtual CallConvention convention(void* module) = 0;
};

// Process services: the blocks handed to callers, the process id, the library lock.
class ProcessServices {
public:
    virtual ~ProcessServices() = default;
    // A zero-filled block that the caller releases with the platform's own call
    // (GlobalFree on Windows, free elsewhere); null when allocation failed.
    virtual char* allocate_caller_block(size_t size) = 0;
    virtual void free_caller_block(char* block) = 0;
    virtual long process_id() = 0;
    // The library lock, recursive like a critical section.
    virtual void lock() = 0;
    virtual void unlock() = 0;
    // One 32-bit word per thread, 0 in a thread that never set it.
    virtual uint32_t thread_word() = 0;
    virtual void set_thread_word(uint32_t value) = 0;
    // The value of the process's environment variable name; false when it is
    // not set.
    virtual bool environment_variable(const char* name, std::string& value) = 0;
    // 32 bits from the system's random source; where it is unavailable, a mix of
    // the time, the process and the thread, so two loads still differ.
    virtual uint32_t random_seed() = 0;
};

class UsbEnumerator;  // src/platform/usb_enumerator.h

// Everything the core needs from the platform, passed to the library at load.
struct Platform {
    Clock* clock;
    SerialPort* port;
    TextSink* debugger;
    TextSink* console;
    FileAccess* files;
    ModuleLoader* modules;
    ProcessServices* process;
    UsbEnumerator* usb;
};

}  // namespace torvex
