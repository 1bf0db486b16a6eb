// SPDX-License-Identifier: MIT
// The simulator's event loop: reads requests from the pty master, has the
// device answer them and writes the replies out, shaped by the fault mode.
// Everything waits in one poll(): input, output that is due, and signals.
#pragma once

#include <cstdio>
#include <deque>
#include <functional>
#include <string>

#include "faults.h"
#include "frame.h"
#include "sat_device.h"

namespace torvex::sim {

// An incomplete request that sees no new byte for this long is given up.
constexpr long kStaleInputMs = 1000;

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
    Server(int master_fd, SatDevice& device, ServerOptions options);

    // Runs until signal_fd (a signalfd) becomes readable; returns 0 then, or 1
    // when the line fails or after_request says to stop.
    int run(int signal_fd);

private:
    bool read_input(long now);
    bool write_output(long now);
    void handle(const Request& request, long now);
    void queue(std::vector<Chunk> chunks, long now);
    void drop_unfinished_output(long now);

    int master_;
    SatDevice& device_;
    ServerOptions options_;
    RequestParser parser_;
    FaultSchedule schedule_;
    std::vector<Chunk> held_;  // a late reply, waiting for the next request
    long last_input_ = 0;
    std::deque<Chunk> output_;
    size_t head_written_ = 0;
    long head_due_ = 0;
    bool stop_ = false;  // after_request failed
};

}  // namespace torvex::sim
