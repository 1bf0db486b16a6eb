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

// "what: strerror(errno)".
std::string system_reason(const std::string& what);

}  // namespace torvex::sim
