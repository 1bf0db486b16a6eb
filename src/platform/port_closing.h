// SPDX-License-Identifier: MIT
// Closing a serial port, and waiting for its output, within a bound.  A USB
// serial driver's close waits until the device has taken what was written (up to
// 30 s on Linux, unless the port's closing wait is set to none); a device that
// stops reading would hold the caller that long.  So a port with output still
// queued is closed on a thread of its own, and stays busy until that close ends:
// opening it again meanwhile would wait in the system just as long.  Another
// process's close cannot be seen, and an open of the port waits in the kernel
// until it ends: so the open too runs on a thread of its own, within a bound.
// Portable: the backends supply the system's steps.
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

    // Opens path for the port on the calling thread: *port, or the failure.
    virtual SystemResult open_here(const std::string& path, PortHandle* port) = 0;
    // Starts that open on a thread of its own; false when no thread could be
    // started (or the system has no such open).  *job names it for the calls below.
    virtual bool open_apart(const std::string& path, void** job) = 0;
    // Waits at most wait_ms for the open started apart.  True once it returned:
    // the job has then ended, and *result (with *port) is the open's, unless it was
    // given up.
    virtual bool open_ended(void* job, int wait_ms, PortHandle* port, SystemResult* result) = 0;
    // Gives the open up: its thread closes the descriptor when the open returns.
    // open_ended(job, 0, ...) still tells when that has happened.
    virtual void give_up_open(void* job) = 0;
    // Lets an open given up end by itself, unwatched (at unload).
    virtual void forget_open(void* job) = 0;
};

// The system's own steps: TIOCOUTQ, tcflush and a thread running close() on
// POSIX (serial_posix.cpp); ClearCommError, PurgeComm and a thread running
// CloseHandle on Windows (serial_win32.cpp).  One for the process: it keeps
// nothing.
class SystemPortClose final : public PortCloseSystem {
public:
    static PortCloseSystem& instance();
    long queued_output(PortHandle port) override;
    void discard_output(PortHandle port) override;
    bool close_waits(PortHandle port) override;
    bool close_here(PortHandle port) override;
    bool close_apart(PortHandle port, void** job) override;
    bool close_ended(void* job) override;
    void forget(void* job) override;
    void pause_ms(int ms) override;
    SystemResult open_here(const std::string& path, PortHandle* port) override;
    bool open_apart(const std::string& path, void** job) override;
    bool open_ended(void* job, int wait_ms, PortHandle* port, SystemResult* result) override;
    void give_up_open(void* job) override;
    void forget_open(void* job) override;
};

class PortClosing {
public:
    PortClosing(PortCloseSystem& system, Clock& clock) : system_(system), clock_(clock) {}
    ~PortClosing();
    PortClosing(const PortClosing&) = delete;
    PortClosing& operator=(const PortClosing&) = delete;

    // True while a close of that path started apart, or an open of it given up,
    // has not ended yet.
    bool closing(const std::string& path);
    // Opens path on a thread of its own and waits at most wait_ms for it: the
    // open's result.  An open that has not returned by then is given up (its
    // descriptor closed on that thread when it returns; the path busy till then)
    // and the call gets late.  Where no thread can be started, opens here.
    SystemResult open(const std::string& path, int wait_ms, PortHandle* port,
                      const SystemResult& late);
    // Waits until the device has taken the port's output, at most wait_ms: false
    // when output is still queued then.  A driver that cannot tell counts as done.
    bool wait_for_output(PortHandle port, int wait_ms);
    // Closes the port opened from path without waiting for its output: drops what
    // is queued, then closes here when nothing is left or the driver's close does
    // not wait, else apart.  The
    // close call's success; true for a close started apart.
    bool close(PortHandle port, const std::string& path);

    // In a child after fork(): the closes under way are the parent's, its threads
    // not the child's; the child forgets them without touching them.
    void forget_after_fork() { pending_.clear(); }

private:
    struct Pending {
        void* job;
        std::string path;
        bool open;  // an open given up, not a close
    };
    void reap();

    PortCloseSystem& system_;
    Clock& clock_;
    std::vector<Pending> pending_;
};

}  // namespace torvex
