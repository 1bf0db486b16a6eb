// SPDX-License-Identifier: MIT
// The line the simulated device talks on, as the event loop sees it, with the
// requests to stop (SIGTERM, SIGINT or SIGHUP; Ctrl+C or Ctrl+Break on Windows)
// arriving through the same wait.  One backend per platform: serial_line_posix.cpp
// (a serial port; pty_line.cpp, the pseudo-terminal of --link) and
// serial_line_win32.cpp (a serial port or a named pipe).
#pragma once

#include <memory>
#include <string>

namespace torvex::sim {

class SerialLine {
public:
    virtual ~SerialLine() = default;

    struct Events {
        bool input = false;   // read() has bytes
        bool output = false;  // write() can take bytes
        bool stop = false;    // a stop was asked for
        bool gone = false;    // the line went away (see reason())
        bool failed = false;  // waiting itself failed; reason() says why
    };
    // Waits up to timeout_ms (-1: no limit) for input, for room to write when
    // want_output, for a stop request or for the line to go away.
    virtual Events wait(bool want_output, long timeout_ms) = 0;

    // What is there to read now, at most capacity bytes: 0 when nothing is, -1
    // when the line went away.
    virtual long read(char* buffer, size_t capacity) = 0;

    // Bytes the line took now: 0 when it is full, -1 when it went away.
    virtual long write(const char* data, size_t size) = 0;

    // Why the line went away or a wait failed, in the system's words.
    virtual const std::string& reason() const = 0;

    // A line that can go away and come back (a serial port, but not the
    // pseudo-terminal the simulator holds itself) closes, and then reopens the
    // same port: false, with reason(), while it is not back.
    virtual bool can_reopen() const { return false; }
    virtual void close() {}
    virtual bool reopen() { return false; }

    // The hangup fault: drops the line under the host and brings up a new one
    // where the host finds it (the pseudo-terminal of --link); false, with
    // reason(), where the line cannot.
    virtual bool hang_up() { return false; }

    // Waits ms; true when a stop was asked for meanwhile.
    virtual bool pause(long ms) = 0;

    // What "ready" shows: the terminal's path, or the port as given.
    virtual const std::string& name() const = 0;
};

// Routes the stop signals to the lines' waits instead of ending the process.
// Called once, before a line is opened; false with error when it cannot be.
bool catch_stop_requests(std::string& error);

// --port: the serial port (a tty path; on Windows COMn or \\.\COMn), raw,
// 115200 8N1, no flow control, held exclusively.  Nothing, with error naming
// the port and the system's reason, when it does not exist, cannot be opened or
// set up, or another program holds it.
std::unique_ptr<SerialLine> open_serial_port(const std::string& port, std::string& error);

// --pipe: the named pipe \\.\pipe\NAME (NAME may be given so, too) of one
// instance, served to one client at a time, the next awaited when one leaves
// (Windows only; elsewhere nothing, with error).  Nothing, with error and the
// system's reason, when the pipe cannot be made (another program serves it).
std::unique_ptr<SerialLine> open_named_pipe(const std::string& name, std::string& error);

// --link: a pseudo-terminal of the simulator's own, link_path a symlink to its
// terminal side (Linux only; elsewhere nothing, with error).
std::unique_ptr<SerialLine> open_pty_link(const std::string& link_path, std::string& error);

}  // namespace torvex::sim
