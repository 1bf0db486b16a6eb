// SPDX-License-Identifier: MIT
// Session numbers for GeraNumeroSessao and for the probes of GetMapaPortasSAT.
//
// Pseudo-random numbers from 0 to 33,767 that repeat none of the last 100 handed
// out.  The draw state belongs to the calling thread and is seeded from the
// system's random source at that thread's first draw, so a restarted POS does not
// walk the previous run's sequence again (a session looked up after a restart
// must not find the previous run's sale).  The memory of recent numbers is one
// ring for the whole process, guarded by the library lock the exports hold.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/services.h"

namespace torvex {

constexpr size_t kRecentSessions = 100;

class SessionNumbers {
public:
    explicit SessionNumbers(ProcessServices& process) : process_(process) {}
    int32_t next();
    // The calling thread draws from a fresh seed next time: in a child process
    // after fork(), whose only thread carries the parent's draw state.
    void reseed() { process_.set_thread_word(0); }

private:
    // One step of the per-thread generator: a number from 0 to 32,767.
    uint32_t draw();
    bool recent(int32_t n) const;

    ProcessServices& process_;
    int32_t ring_[kRecentSessions] = {};
    size_t position_ = 0;
};

}  // namespace torvex
