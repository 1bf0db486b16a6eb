// SPDX-License-Identifier: MIT
// Fakes of every platform service, small enough to read at a glance, and one
// FakePlatform that bundles them for a Library under test.
#pragma once

#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/services.h"
#include "platform/usb_enumerator.h"
#include "support/port_name.h"
#include "fakes/reply_frames.h"

namespace torvex::testing {

// A clock moved by hand, in milliseconds.  advance() moves the calendar and the
// monotonic reading alike; setting `ms` moves the calendar alone.
class FakeClock final : public Clock {
public:
    int64_t ms = 1'700'000'000'000;  // an arbitrary calendar time
    int64_t monotonic = 5'000;
    LocalTime local{2016, 3, 5, 9, 4, 2, 45};
    // Added to the monotonic reading at every look: work that watches the
    // clock sees time pass as it goes.
    int64_t tick_ms = 0;
    LocalTime local_time() override { return local; }
    int64_t monotonic_ms() override { return monotonic += tick_ms; }
    void advance(int64_t by_ms) {
        ms += by_ms;
        monotonic += by_ms;
    }
};

// A serial port that plays back a script of reads.  Each read takes the next
// scripted result (bytes, or a silent/failed read) and moves the clock by its
// duration; once the script is empty every read is silent and takes its wait.  A
// scripted run longer than the read's capacity is returned over several reads.
// A read that waits less than kReadWaitMs (the drain's) for a scripted result
// that takes longer returns nothing after its wait; the result stays, that much
// sooner.
class ScriptedPort final : public SerialPort {
public:
    struct Read {
        std::string bytes;        // empty: nothing arrived
        int64_t duration_ms = 100;
        // bytes is a payload whose first field becomes the last request's session
        // number, sent as a data frame: a device answering whatever it was asked.
        bool answers_last_request = false;
        // The device goes away: this read and every later one fails at once
        // (the bytes, if any, still arrive first).
        bool unplugs = false;
    };

    explicit ScriptedPort(FakeClock& clock) : clock_(clock) {}

    // Reads answered before the request is written (the drain sees them).
    std::deque<Read> before_write;
    // Reads answered after the request is written.
    std::deque<Read> after_write;

    // Paths that cannot be opened (a device that is not there).
    std::vector<std::string> absent;
    bool fail_open = false, fail_line_settings = false, fail_purge = false, fail_flush = false,
         fail_timeouts = false, fail_write = false, fail_modem = false, fail_close = false;
    // The system's error a failing open or write reports.
    SystemResult open_error = SystemResult::failure(2, "No such file or directory");
    SystemResult write_error = SystemResult::failure(5, "Input/output error");
    // How long the device takes to accept the request.  A write allowed less
    // time ends when its time is up with write_timeout_error, as against a
    // device that has stopped reading.
    int64_t write_ms = 0;
    SystemResult write_timeout_error = SystemResult::failure(110, "Connection timed out");
    bool write_unplugs = false;  // a failing write finds the device gone
    uint32_t modem_bits = 0;

    // What happened.
    std::vector<std::string> opened_paths;
    std::vector<std::string> writes;
    std::vector<int64_t> write_timeouts;  // the time each write was allowed
    int reads = 0, reads_after_write = 0, opens = 0, closes = 0;
    std::vector<int32_t> read_waits;  // each read's wait, in turn

    void reply_with(const std::string& bytes, int64_t duration_ms = 20) {
        after_write.push_back({bytes, duration_ms});
    }
    // A data reply to whichever request comes: payload's first field is replaced.
    void answer_with(const std::string& payload, int64_t duration_ms = 20) {
        after_write.push_back({payload, duration_ms, true});
    }
    void unplug_after(const std::string& bytes, int64_t duration_ms = 20) {
        after_write.push_back({bytes, duration_ms, false, true});
    }

    std::string device_path(const char* name) override { return windows_device_path(name); }
    SystemResult open(const std::string& path) override {
        ++opens;
        opened_paths.push_back(path);
        if (fail_open) return open_error;
        for (const std::string& a : absent)
            if (a == path) return open_error;
        handle_ = true;
        written_ = false;
        gone_ = false;
        return SystemResult::success();
    }
    bool set_line_settings() override { return !fail_line_settings; }
    bool purge_input() override { return !fail_purge; }
    bool flush() override { return !fail_flush; }
    bool set_timeouts() override { return !fail_timeouts; }
    size_t read(uint8_t* buffer, size_t capacity, int32_t wait_ms) override {
        ++reads;
        if (written_) ++reads_after_write;
        read_waits.push_back(wait_ms);
        if (gone_) return 0;
        auto& script = written_ ? after_write : before_write;
        if (script.empty() || (wait_ms < kReadWaitMs && script.front().duration_ms > wait_ms)) {
            const int64_t waited = wait_ms > 0 ? wait_ms : 0;
            if (!script.empty()) script.front().duration_ms -= waited;
            clock_.advance(waited);
            return 0;
        }
        Read r = script.front();
        script.pop_front();
        clock_.advance(r.duration_ms);
        if (r.answers_last_request) r.bytes = stamped_reply(r.bytes);
        size_t n = r.bytes.size() < capacity ? r.bytes.size() : capacity;
        std::memcpy(buffer, r.bytes.data(), n);
        // Like a driver's queue: what did not fit is there at once for the next read.
        if (n < r.bytes.size()) script.push_front({r.bytes.substr(n), 0, false, r.unplugs});
        else if (r.unplugs) gone_ = true;
        return n;
    }
    bool device_gone() const override { return gone_; }
    SystemResult write(const uint8_t* data, size_t length, int64_t timeout_ms) override {
        writes.emplace_back(reinterpret_cast<const char*>(data), length);
        write_timeouts.push_back(timeout_ms);
        written_ = true;
        if (fail_write) {
            gone_ = gone_ || write_unplugs;
            return write_error;
        }
        if (write_ms > 0 && write_ms > timeout_ms) {
            clock_.advance(timeout_ms > 0 ? timeout_ms : 0);
            return write_timeout_error;
        }
        clock_.advance(write_ms);
        return SystemResult::success();
    }
    bool modem_status(uint32_t* status) override {
        if (fail_modem) return false;
        *status = modem_bits;
        return true;
    }
    bool has_handle() const override { return handle_; }
    bool close() override {
        if (!handle_) return false;
        ++closes;
        handle_ = false;
        return !fail_close;
    }

private:
    std::string stamped_reply(const std::string& payload) const {
        std::string session;
        if (!writes.empty()) {
            const std::string request = request_payload(writes.back());
            session = request.substr(0, request.find('|'));
        }
        size_t rest = payload.find('|');
        return reply_frame(session + (rest == std::string::npos ? "" : payload.substr(rest)));
    }

    FakeClock& clock_;
    bool handle_ = false;
    bool written_ = false;
    bool gone_ = false;
};

class CapturingSink final : public TextSink {
public:
    std::string text;
    void write(const char* t) override { text += t; }
};

// Files in memory; a name in `unwritable` cannot be opened.
class MemoryFiles final : public FileAccess {
public:
    std::map<std::string, std::string> files;
    std::vector<std::string> unwritable;
    int prefix_reads = 0;
    int identity_checks = 0;

    // A file's identity follows its contents: any edit is seen, as a real file's
    // size and time stamps would show it.
    FileIdentity identity(const char* name) override {
        ++identity_checks;
        FileIdentity id;
        auto it = files.find(name);
        if (it == files.end()) return id;
        id.exists = true;
        id.size = it->second.size();
        id.modified = static_cast<int64_t>(std::hash<std::string>{}(it->second));
        return id;
    }
    long read_prefix(const char* name, char* buffer, size_t capacity) override {
        ++prefix_reads;
        auto it = files.find(name);
        if (it == files.end()) return -1;
        size_t n = it->second.size() < capacity ? it->second.size() : capacity;
        std::memcpy(buffer, it->second.data(), n);
        return static_cast<long>(n);
    }
    SystemResult append(const char* name, const char* data, size_t length) override {
        for (auto& u : unwritable)
            if (u == name) return SystemResult::failure(13, "Permission denied");
        files[name].append(data, length);
        return SystemResult::success();
    }
};

// Modules: `symbols` maps names to addresses; load fails while `available` is false.
class FakeModules final : public ModuleLoader {
public:
    bool available = true;
    std::map<std::string, void*> symbols;
    int loads = 0, releases = 0;
    void* load_zlib() override {
        ++loads;
        return available ? this : nullptr;
    }
    void* find_symbol(void*, const char* name) override {
        auto it = symbols.find(name);
        return it == symbols.end() ? nullptr : it->second;
    }
    void release(void*) override { ++releases; }
    // What convention() reports: set by a test to stand for a module's calls.
    CallConvention shown = CallConvention::not_seen;
    CallConvention convention(void*) override { return shown; }
};

class FakeProcess final : public ProcessServices {
public:
    bool fail_allocation = false;
    int lock_depth = 0, max_lock_depth = 0;
    std::map<int, uint32_t> words;  // per fake thread
    int thread = 0;                 // the fake thread now calling
    std::deque<uint32_t> seeds;     // random_seed() results in turn; then 1
    int seed_draws = 0;
    std::vector<char*> outstanding;
    std::map<std::string, std::string> environment;

    ~FakeProcess() override {
        for (char* b : outstanding) delete[] b;
    }
    char* allocate_caller_block(size_t size) override {
        if (fail_allocation) return nullptr;
        char* b = new char[size]();
        outstanding.push_back(b);
        return b;
    }
    void free_caller_block(char* block) override {
        for (auto it = outstanding.begin(); it != outstanding.end(); ++it)
            if (*it == block) {
                delete[] block;
                outstanding.erase(it);
                return;
            }
    }
    long process_id() override { return 4242; }
    void lock() override {
        if (++lock_depth > max_lock_depth) max_lock_depth = lock_depth;
    }
    void unlock() override { --lock_depth; }
    uint32_t thread_word() override { return words[thread]; }
    void set_thread_word(uint32_t value) override { words[thread] = value; }
    bool environment_variable(const char* name, std::string& value) override {
        auto it = environment.find(name);
        if (it == environment.end()) return false;
        value = it->second;
        return true;
    }
    uint32_t random_seed() override {
        ++seed_draws;
        if (seeds.empty()) return 1;
        uint32_t s = seeds.front();
        seeds.pop_front();
        return s;
    }
};

struct FakePlatform {
    FakeClock clock;
    ScriptedPort port{clock};
    CapturingSink debugger;
    CapturingSink console;
    MemoryFiles files;
    FakeModules modules;
    FakeProcess process;
    UsbEnumerator* usb = nullptr;

    Platform platform() {
        return Platform{&clock, &port, &debugger, &console, &files, &modules, &process, usb};
    }
};

}  // namespace torvex::testing
