// Ways the simulated device can misbehave on the wire, so that the host's
// time-out and reply-parsing paths can be driven on purpose.  The device still
// handles every request (its state changes as usual); only the bytes sent back
// are changed.
#pragma once

#include <cstdint>
#include <optional>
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
};

struct FaultConfig {
    FaultMode mode = FaultMode::none;
    std::optional<long> arg;  // --fault-arg; each mode has its default
};

std::optional<FaultMode> parse_fault_mode(const std::string& name);
const char* fault_mode_name(FaultMode mode);

// One piece of output: written delay_ms after the previous piece is out (for the
// first piece of a reply, after the piece before it or the request's arrival).
struct Chunk {
    long delay_ms = 0;
    std::string bytes;
};

// What goes on the wire in answer to a request with the given sequence byte.
std::vector<Chunk> plan_reply(const FaultConfig& fault, uint8_t sequence, const std::string& payload);

}  // namespace torvex::sim
