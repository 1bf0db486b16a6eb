// SPDX-License-Identifier: MIT
#include "support/session_numbers.h"

namespace torvex {

namespace {
// The thread word is 0 in a thread that never drew.  The state is kept XOR 1 so
// that a seed of 1 gives the generator's classic sequence; should the state ever
// come to 1, the next draw is simply seeded afresh.
constexpr uint32_t kStoredStateMask = 1;
}  // namespace

uint32_t SessionNumbers::draw() {
    uint32_t word = process_.thread_word();
    uint32_t state = word == 0 ? process_.random_seed() : word ^ kStoredStateMask;
    state = state * 214013u + 2531011u;
    process_.set_thread_word(state ^ kStoredStateMask);
    return (state >> 16) & 0x7FFF;
}

bool SessionNumbers::recent(int32_t n) const {
    for (int32_t r : ring_)
        if (r == n) return true;
    return false;
}

int32_t SessionNumbers::next() {
    int32_t low;
    do {
        low = static_cast<int32_t>(draw());
    } while (low > 1000);
    // A draw never exceeds 32,767, so the remainder is the draw itself; the ring's
    // zeros count as recent too.  The generator has a full period, so some draw
    // leaves the ring soon.
    int32_t n;
    do {
        n = low + static_cast<int32_t>(draw()) % (1000000 - low);
    } while (recent(n));
    ring_[position_] = n;
    position_ = (position_ + 1) % kRecentSessions;
    return n;
}

}  // namespace torvex
