// SPDX-License-Identifier: MIT
// Closing a serial port, and waiting for its output, within a bound.  A USB
// serial driver's close waits until the device has taken what was written (up to
// 30 s on Linux, unless the port's closing wait is set to none); a device that
// stops reading would hold the caller that long.  So a port with output still
// queued is closed on a thread of its own, and stays busy until that close ends:
// opening it again meanwhile would wait in the system just as long.  Portable: the
// backends supply the system's steps.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/services.h"

namespace torvex {

// A port's descriptor or handle, as the backend holds it.
using PortHandle = intptr_t;

// What the backends' systems offer for closing a port.
class PortCloseSystem {
public:
    virtual ~PortCloseSystem() = default;
    // Bytes written and not yet taken by the device; -1 when the driver cannot tell.
    virtual long queued_output(PortHandle port) = 0;
    // Drops what is still queued, where the driver can.
    virtual void discard_output(PortHandle port) = 0;
    // False when the driver's close never waits for queued output (the closing
    // wait set to none).
    virtual bool close_waits(PortHandle port) = 0;
    // Closes on the calling thread: the close call's success.
    virtual bool close_here(PortHandle port) = 0;
    // Starts the close on a thread of its own; false when no thread could be
    // started.  *job names that close for close_ended and forget.
    virtual bool close_apart(PortHandle port, void** job) = 0;
    // True once the close started apart has returned (its job then ends).
    virtual bool close_ended(void* job) = 0;
    // Lets the close started apart end by itself, unwatched (at unload).
    virtual void forget(void* job) = 0;
    virtual void pause_ms(int ms) = 0;
};

class PortClosing {
public:
    PortClosing(PortCloseSystem& system, Clock& clock) : system_(system), clock_(clock) {}
    ~PortClosing();
    PortClosing(const PortClosing&) = delete;
    PortClosing& operator=(const PortClosing&) = delete;

    // True while a close of that path started apart has not ended yet.
    bool closing(const std::string& path);
    // Waits until the device has taken the port's output, at most wait_ms: false
    // when output is still queued then.  A driver that cannot tell counts as done.
    bool wait_for_output(PortHandle port, int wait_ms);
    // Closes the port opened from path without waiting for its output: drops what
    // is queued, then closes here when nothing is left or the driver's close does
    // not wait, else apart.  The
    // close call's success; true for a close started apart.
    bool close(PortHandle port, const std::string& path);

private:
    struct Pending {
        void* job;
        std::string path;
    };
    void reap();

    PortCloseSystem& system_;
    Clock& clock_;
    std::vector<Pending> pending_;
};

}  // namespace torvex
