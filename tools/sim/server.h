// SPDX-License-Identifier: MIT
// The simulator's event loop: reads requests from the line, has the device
// answer them and writes the replies out, shaped by the fault mode.  Everything
// waits in the line's one wait: input, output that is due, and stop requests.
// A serial port that goes away is reopened every second, the device's state
// kept.
#pragma once

#include <cstdio>
#include <deque>
#include <functional>
#include <string>

#include "faults.h"
#include "frame.h"
#include "sat_device.h"
#include "serial_line.h"

namespace torvex::sim {

// An incomplete request is given up when it sees no new byte for this long, or
// when it has taken this long more than its declared length needs at 115,200
// baud: counted from its first byte, so that requests that keep coming behind a
// cut one do not hold it forever.
constexpr long kStaleInputMs = 1000;
// How often a serial port that went away is tried again.
constexpr long kReopenEveryMs = 1000;

struct ServerOptions {
    FaultConfig fault;
    std::FILE* record = nullptr;  // --record: one line per request
    bool trace = true;            // one stderr line per request
    // Called after each request the device has handled (--state saves there);
    // false stops the simulator.
    std::function<bool()> after_request;
};

class Server {
public:
    Server(SerialLine& line, SatDevice& device, ServerOptions options);

    // Runs until a stop is asked for; returns 0 then, or 1 when the line fails
    // for good or after_request says to stop.
    int run();

private:
    enum class Outcome { going_on, stopped, failed };
    bool read_input(long now);
    bool write_output(long now);
    Outcome wait_for_the_line_back();
    void handle(const Request& request, long now);
    void queue(std::vector<Chunk> chunks, long now);
    void drop_unfinished_output(long now);
    bool hang_up_line();

    SerialLine& line_;
    SatDevice& device_;
    ServerOptions options_;
    RequestParser parser_;
    FaultSchedule schedule_;
    std::vector<Chunk> held_;  // a late reply, waiting for the next request
    long last_input_ = 0;
    long pending_since_ = 0;  // the first byte of the incomplete request
    long stale_at() const;
    std::deque<Chunk> output_;
    size_t head_written_ = 0;
    long head_due_ = 0;
    bool stop_ = false;  // after_request failed
};

}  // namespace torvex::sim
