// Session numbers for GeraNumeroSessao and for the probes of GetMapaPortasSAT.
//
// Pseudo-random numbers from 0 to 33,767 that repeat none of the last 100 handed
// out.  The draw state belongs to the calling thread (it starts at 1 in every
// thread, so one thread doing all the drawing gets the same sequence at every
// load); the memory of recent numbers is one ring for the whole process.  No
// lock: the callers make one call at a time.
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

private:
    // One step of the per-thread generator: a number from 0 to 32,767.
    uint32_t draw();
    bool recent(int32_t n) const;

    ProcessServices& process_;
    int32_t ring_[kRecentSessions] = {};
    size_t position_ = 0;
};

}  // namespace torvex
