// SPDX-License-Identifier: MIT
// What the POSIX lines share: one poll() on the line and the stop signals.
#pragma once

#include <cstddef>
#include <string>

#include "serial_line.h"

namespace torvex::sim {

// Polls fd (for input, and for output when want_output) and the stop signals.
// A hang-up or error on fd with nothing left to read is `gone`.
SerialLine::Events poll_line(int fd, bool want_output, long timeout_ms, std::string& reason);

// Waits ms for a stop signal; true when one came.
bool pause_for_stop(long ms);

// read() and write() on a non-blocking descriptor, as SerialLine's read() and
// write() answer; reason says why when they give -1.  A terminal set to return
// at once (VMIN and VTIME 0) reads 0 bytes when nothing is there: zero_is_nothing
// (its hang-up shows in poll_line instead).
long read_fd(int fd, char* buffer, size_t capacity, std::string& reason, bool zero_is_nothing);
long write_fd(int fd, const char* data, size_t size, std::string& reason);

// A line on one descriptor: what the pseudo-terminal and the serial port share.
class DescriptorLine : public SerialLine {
public:
    Events wait(bool want_output, long timeout_ms) override {
        return poll_line(fd_, want_output, timeout_ms, reason_);
    }
    long read(char* buffer, size_t capacity) override {
        return read_fd(fd_, buffer, capacity, reason_, zero_is_nothing_);
    }
    long write(const char* data, size_t size) override { return write_fd(fd_, data, size, reason_); }
    const std::string& reason() const override { return reason_; }
    bool pause(long ms) override { return pause_for_stop(ms); }

protected:
    explicit DescriptorLine(bool zero_is_nothing) : zero_is_nothing_(zero_is_nothing) {}

    int fd_ = -1;
    std::string reason_;

private:
    bool zero_is_nothing_;
};

// "what: strerror(errno)".
std::string system_reason(const std::string& what);

}  // namespace torvex::sim
