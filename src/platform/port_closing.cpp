// SPDX-License-Identifier: MIT
#include "platform/port_closing.h"

#include <algorithm>

namespace torvex {

namespace {
constexpr int kOutputPollMs = 10;
}  // namespace

// The flag picks the call because the two kinds of job are different objects behind the same void
// pointer.
PortClosing::~PortClosing() {
    for (const Pending& p : pending_) {
        if (p.open)
            system_.forget_open(p.job);
        else
            system_.forget(p.job);
    }
}

void PortClosing::reap() {
    // A job that reports its end is freed by that very call, so its entry must leave the list in
    // the same pass and never be asked again.
    pending_.erase(std::remove_if(pending_.begin(), pending_.end(),
                                  [this](const Pending& p) {
                                      PortHandle unused = 0;
                                      SystemResult ignored;
                                      return p.open ? system_.open_ended(p.job, 0, &unused, &ignored)
                                                    : system_.close_ended(p.job);
                                  }),
                   pending_.end());
}

bool PortClosing::closing(const std::string& path) {
    reap();
    return std::any_of(pending_.begin(), pending_.end(),
                       [&path](const Pending& p) { return p.path == path; });
}

SystemResult PortClosing::open(const std::string& path, int wait_ms, PortHandle* port,
                               const SystemResult& late) {
    void* job = nullptr;
    if (!system_.open_apart(path, &job)) return system_.open_here(path, port);
    SystemResult result;
    if (system_.open_ended(job, wait_ms, port, &result)) return result;
    // The open may return between the time-out and this call; give_up_open then closes the
    // descriptor itself, and a later reap() drops the entry.
    system_.give_up_open(job);
    pending_.push_back({job, path, true});
    return late;
}

bool PortClosing::wait_for_output(PortHandle port, int wait_ms) {
    const int64_t deadline = clock_.monotonic_ms() + wait_ms;
    for (;;) {
        // The queue is looked at before the clock, so a wait of 0 ms still succeeds when nothing
        // is queued.
        const long queued = system_.queued_output(port);
        if (queued <= 0) return true;
        const int64_t left = deadline - clock_.monotonic_ms();
        if (left <= 0) return false;
        // With 25 ms allowed, the pauses are about 10, 10 and 5 ms.
        system_.pause_ms(static_cast<int>(std::min<int64_t>(left, kOutputPollMs)));
    }
}

bool PortClosing::close(PortHandle port, const std::string& path) {
    system_.discard_output(port);
    if (system_.queued_output(port) <= 0 || !system_.close_waits(port)) return system_.close_here(port);
    void* job = nullptr;
    // Without a thread the caller bears the driver's wait, as the descriptor must still be closed.
    if (!system_.close_apart(port, &job)) return system_.close_here(port);
    pending_.push_back({job, path, false});
    return true;
}

}  // namespace torvex
