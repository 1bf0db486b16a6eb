// SPDX-License-Identifier: MIT
// The system's side of closing a port, on the fake clock: an output queue the
// device takes at a set pace (or never), a driver whose close waits or not, and
// closes started apart that end when the test says so; opens on their own threads
// that return at once or when the test says so.
#pragma once

#include <string>
#include <vector>

#include "fakes/fake_platform.h"
#include "platform/port_closing.h"

namespace torvex::testing {

class FakeCloseSystem final : public PortCloseSystem {
public:
    explicit FakeCloseSystem(FakeClock& clock) : clock_(clock) {}

    long queued = 0;           // bytes waiting for the device; -1: the driver cannot tell
    long taken_per_ms = 0;     // how fast the device takes them (0: it stopped reading)
    bool discard_works = false;
    bool waits = true;         // the driver's close waits for queued output
    bool thread_fails = false;
    bool open_waits = false;  // an open waits in the kernel (another process's close)
    SystemResult open_result = SystemResult::success();
    PortHandle opened_port = 9;

    // What happened.
    std::vector<PortHandle> closed_here, closed_apart;
    int discards = 0, pauses = 0;
    std::vector<bool> apart_ended;  // one per close started apart; set to end it
    int forgotten = 0;
    int opened_here = 0, opens_given_up = 0, opens_forgotten = 0;
    std::vector<bool> open_returned;  // one per open started apart; set to let it return

    long queued_output(PortHandle) override { return queued; }
    void discard_output(PortHandle) override {
        ++discards;
        if (discard_works && queued > 0) queued = 0;
    }
    bool close_waits(PortHandle) override { return waits; }
    bool close_here(PortHandle port) override {
        closed_here.push_back(port);
        return true;
    }
    bool close_apart(PortHandle port, void** job) override {
        if (thread_fails) return false;
        closed_apart.push_back(port);
        apart_ended.push_back(false);
        *job = reinterpret_cast<void*>(apart_ended.size());  // 1-based index
        return true;
    }
    bool close_ended(void* job) override { return apart_ended[reinterpret_cast<size_t>(job) - 1]; }
    void forget(void*) override { ++forgotten; }
    void pause_ms(int ms) override {
        ++pauses;
        clock_.advance(ms);
        if (queued > 0) queued = queued > taken_per_ms * ms ? queued - taken_per_ms * ms : 0;
    }

    SystemResult open_here(const std::string&, PortHandle* port) override {
        ++opened_here;
        if (open_result) *port = opened_port;
        return open_result;
    }
    bool open_apart(const std::string&, void** job) override {
        if (thread_fails) return false;
        open_returned.push_back(!open_waits);
        *job = reinterpret_cast<void*>(open_returned.size());  // 1-based index
        return true;
    }
    bool open_ended(void* job, int wait_ms, PortHandle* port, SystemResult* result) override {
        if (!open_returned[reinterpret_cast<size_t>(job) - 1]) {
            clock_.advance(wait_ms);
            return false;
        }
        *result = open_result;
        if (open_result) *port = opened_port;
        return true;
    }
    void give_up_open(void*) override { ++opens_given_up; }
    void forget_open(void*) override { ++opens_forgotten; }

private:
    FakeClock& clock_;
};

}  // namespace torvex::testing
