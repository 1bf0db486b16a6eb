// SPDX-License-Identifier: MIT
// Ways the simulated device can misbehave on the wire, so that the host's
// time-out and reply-parsing paths can be driven on purpose.  The device still
// handles every request (its state changes as usual); only the bytes sent back
// are changed.
#pragma once

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace torvex::sim {

enum class FaultMode {
    none,
    silent,           // never answers
    delay,            // answers after arg ms (3000)
    short_reply,      // sends the first half of the frame only
    drip,             // one byte every arg ms (40)
    unknown_control,  // control byte arg (0x42), normal layout
    zero_length,      // a 14-byte data frame declaring length 0
    trailing,         // the frame and 16 bytes of garbage in one write
    bad_checksum,     // checksum byte off by one
    oversize,         // a data frame of arg "A" bytes (2,200,000)
    control_22,       // 20 bytes: control 22, length 6, six payload bytes
    late,             // the reply is held until the next request, then sent before its reply
    chatter,          // a header declaring chatter_length bytes, then one byte every arg ms (40)
    noise,            // arg stray bytes (40) of a device restarting, then the frame
    corrupt,          // one payload bit flipped, the original checksum kept
    short_length,     // the length field arg bytes short (100), the frame sent whole
    hangup,           // the first half of the frame, then the line drops
    chaos,            // a mode drawn for each request from a seeded generator
};

struct FaultConfig {
    FaultMode mode = FaultMode::none;
    std::optional<long> arg;        // --fault-arg; each mode has its default
    long late_every = 2;            // late: the replies to requests 1, 1+N, 1+2N... are held
    long chatter_length = 1000000;  // chatter: the payload length the header declares
    uint32_t seed = 1;              // chaos
};

std::optional<FaultMode> parse_fault_mode(const std::string& name);
const char* fault_mode_name(FaultMode mode);

// One piece of output: written delay_ms after the previous piece is out (for the
// first piece of a reply, after the piece before it or the request's arrival).
struct Chunk {
    long delay_ms = 0;
    std::string bytes;
    long pace_ms = 0;                   // > 0: written one byte at a time, this far apart
    bool held = false;                  // waits for the next request and goes out before its reply
    bool ends_at_next_request = false;  // what is unsent when the next request arrives is dropped
    bool hangs_up = false;              // once written, the line drops (and comes back anew)
};

// What goes on the wire in answer to a request with the given sequence byte.
// The mode is never chaos here: FaultSchedule resolves it first.
std::vector<Chunk> plan_reply(const FaultConfig& fault, uint8_t sequence, const std::string& payload);

// The fault each request gets, in the order the requests arrive: the configured
// mode, except that late holds only every late_every-th reply and chaos draws a
// mode (normal answers included) with fixed weights from a generator seeded
// with seed, so that one seed always gives one sequence.
class FaultSchedule {
public:
    explicit FaultSchedule(const FaultConfig& config);

    // reply_size: the payload about to be sent, which paces chaos's drip.
    FaultConfig next(size_t reply_size);

private:
    FaultConfig config_;
    std::mt19937 rng_;
    unsigned long requests_ = 0;
};

}  // namespace torvex::sim
