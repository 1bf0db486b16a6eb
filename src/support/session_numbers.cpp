#include "support/session_numbers.h"

namespace torvex {

namespace {
// The thread word is 0 in a thread that never drew; the state is kept XOR 1 so
// that 0 stands for the initial state 1.
constexpr uint32_t kInitialStateMask = 1;
}  // namespace

uint32_t SessionNumbers::draw() {
    uint32_t state = process_.thread_word() ^ kInitialStateMask;
    state = state * 214013u + 2531011u;
    process_.set_thread_word(state ^ kInitialStateMask);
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
