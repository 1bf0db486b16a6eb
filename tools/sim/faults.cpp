// SPDX-License-Identifier: MIT
#include "faults.h"

#include <algorithm>

#include "frame.h"

namespace torvex::sim {

namespace {

struct ModeName {
    FaultMode mode;
    const char* name;
};

const ModeName kModes[] = {
    {FaultMode::none, "none"},
    {FaultMode::silent, "silent"},
    {FaultMode::delay, "delay"},
    {FaultMode::short_reply, "short"},
    {FaultMode::drip, "drip"},
    {FaultMode::unknown_control, "unknown-control"},
    {FaultMode::zero_length, "zero-length"},
    {FaultMode::trailing, "trailing"},
    {FaultMode::bad_checksum, "bad-checksum"},
    {FaultMode::oversize, "oversize"},
    {FaultMode::control_22, "control-22"},
    {FaultMode::late, "late"},
    {FaultMode::chatter, "chatter"},
    {FaultMode::noise, "noise"},
    {FaultMode::corrupt, "corrupt"},
    {FaultMode::short_length, "short-length"},
    {FaultMode::hangup, "hangup"},
    {FaultMode::chaos, "chaos"},
};

// Chaos's draw, in thousandths.  Most requests are answered normally, and the
// modes that make the host wait out its time limit (silent, delay, short,
// zero-length, oversize, late, chatter) are a tenth of them, so that a long run
// spends its time on exchanges rather than on time-outs.  Noise, a damaged
// frame and a hang-up end the exchange at once.
struct ChaosWeight {
    FaultMode mode;
    unsigned weight;
};

const ChaosWeight kChaosWeights[] = {
    {FaultMode::none, 620},         {FaultMode::noise, 30},     {FaultMode::corrupt, 20},
    {FaultMode::short_length, 20},  {FaultMode::hangup, 10},
    {FaultMode::drip, 40},          {FaultMode::unknown_control, 40},
    {FaultMode::trailing, 40},      {FaultMode::bad_checksum, 40}, {FaultMode::control_22, 40},
    {FaultMode::silent, 20},        {FaultMode::late, 20},      {FaultMode::delay, 15},
    {FaultMode::short_reply, 15},   {FaultMode::zero_length, 10}, {FaultMode::oversize, 10},
    {FaultMode::chatter, 10},
};

// Control bytes the host does not take as data: unknown ones and the line's own.
const long kOddControls[] = {0x42, 6, 17, 21, 255};

// Stray byte counts for chaos's noise: a byte, a few, the size of a header, a
// device's whole boot banner.
const long kNoiseLengths[] = {1, 3, 12, 40, 5000};

// What a restarting device prints before it answers: a banner, never a frame.
std::string stray_bytes(long n) {
    const std::string banner = "~SAT boot reset\r\n\xFF\xFE";
    std::string out;
    while (out.size() < static_cast<size_t>(n)) out += banner;
    return out.substr(0, static_cast<size_t>(std::max(0L, n)));
}

// The reply frame's payload starts after its header.
constexpr size_t kLengthFieldAt = 9;

void declare_length(std::string& frame, uint32_t declared) {
    for (int i = 0; i < 4; ++i) frame[kLengthFieldAt + i] = static_cast<char>(declared >> (8 * i));
}

// Whether the frame cut at the declared length adds up: the byte after its
// payload happens to be the checksum of what comes before (one length in 256).
bool shortened_frame_adds_up(const std::string& frame, uint32_t declared) {
    const size_t end = kReplyHeaderSize + declared;
    return end < frame.size() && static_cast<uint8_t>(frame[end]) == frame_checksum(frame, 1, end);
}

// Chaos drips a reply over about 2.5 s, at 40 ms a byte at the slowest and 1 ms
// at the fastest: a status reply ends a little past its 2 s limit, a sale's few
// kB within its 8 s.
long chaos_drip_pace(size_t reply_size) {
    return std::clamp(2500L / static_cast<long>(reply_size + kReplyHeaderSize + 1), 1L, 40L);
}

}  // namespace

std::optional<FaultMode> parse_fault_mode(const std::string& name) {
    for (const ModeName& m : kModes)
        if (name == m.name) return m.mode;
    return std::nullopt;
}

const char* fault_mode_name(FaultMode mode) {
    for (const ModeName& m : kModes)
        if (mode == m.mode) return m.name;
    return "?";
}

std::vector<Chunk> plan_reply(const FaultConfig& fault, uint8_t sequence, const std::string& payload) {
    auto arg = [&](long fallback) { return fault.arg.value_or(fallback); };
    std::string frame = build_reply_frame(kControlData, sequence, payload);
    switch (fault.mode) {
    case FaultMode::none:
    case FaultMode::chaos:
        return {{0, frame}};
    case FaultMode::silent:
        return {};
    case FaultMode::delay:
        return {{arg(3000), frame}};
    case FaultMode::short_reply:
        return {{0, frame.substr(0, frame.size() / 2)}};
    case FaultMode::drip: {
        Chunk paced{0, frame};
        paced.pace_ms = std::max(1L, arg(40));
        return {paced};
    }
    case FaultMode::unknown_control:
        return {{0, build_reply_frame(static_cast<uint8_t>(arg(0x42)), sequence, payload)}};
    case FaultMode::zero_length:
        return {{0, build_reply_frame(kControlData, sequence, std::string())}};
    case FaultMode::trailing:
        return {{0, frame + "GARBAGEGARBAGE!!"}};
    case FaultMode::bad_checksum:
        frame.back() = static_cast<char>(static_cast<unsigned char>(frame.back()) + 1);
        return {{0, frame}};
    case FaultMode::oversize:
        return {{0, build_reply_frame(kControlData, sequence,
                                      std::string(static_cast<size_t>(arg(2200000)), 'A'))}};
    case FaultMode::control_22:
        return {{0, build_reply_frame(22, sequence, payload.substr(0, 6) + std::string(
                                          payload.size() < 6 ? 6 - payload.size() : 0, '0'))}};
    case FaultMode::noise:
        return {{0, stray_bytes(arg(40)) + frame}};
    case FaultMode::corrupt: {
        // Bit 0 of the byte at arg (the payload's middle); the checksum stays the
        // original's, so the frame no longer verifies.
        if (payload.empty()) return {{0, frame}};
        const long middle = static_cast<long>(payload.size() / 2);
        const size_t at = static_cast<size_t>(std::max(0L, arg(middle))) % payload.size();
        frame[kReplyHeaderSize + at] ^= 0x01;
        return {{0, frame}};
    }
    case FaultMode::short_length: {
        // At least one payload byte stays declared.
        const size_t shorter = static_cast<size_t>(
            std::clamp(arg(100), 0L, std::max(0L, static_cast<long>(payload.size()) - 1)));
        uint32_t declared = static_cast<uint32_t>(payload.size() - shorter);
        declare_length(frame, declared);
        // The fault is a damaged reply: a cut that adds up would be a good one.
        while (declared > 1 && shortened_frame_adds_up(frame, declared)) declare_length(frame, --declared);
        return {{0, frame}};
    }
    case FaultMode::hangup: {
        Chunk half{0, frame.substr(0, frame.size() / 2)};
        half.hangs_up = true;
        return {half};
    }
    case FaultMode::late: {
        Chunk held{0, frame};
        held.held = true;
        return {held};
    }
    case FaultMode::chatter: {
        // The reply's text, then filler up to the declared length: a frame that
        // looks like the start of a long answer and never ends in practice.
        std::string body = payload.substr(0, static_cast<size_t>(std::max(0L, fault.chatter_length)));
        body.resize(static_cast<size_t>(std::max(0L, fault.chatter_length)), ' ');
        std::string long_frame = build_reply_frame(kControlData, sequence, body);
        long pace = std::max(1L, arg(40));
        Chunk header{0, long_frame.substr(0, kReplyHeaderSize)};
        Chunk drip{pace, long_frame.substr(kReplyHeaderSize)};
        drip.pace_ms = pace;
        header.ends_at_next_request = drip.ends_at_next_request = true;
        return {header, drip};
    }
    }
    return {};
}

FaultSchedule::FaultSchedule(const FaultConfig& config) : config_(config), rng_(config.seed) {}

FaultConfig FaultSchedule::next(size_t reply_size) {
    unsigned long index = requests_++;
    FaultConfig chosen = config_;
    if (config_.mode == FaultMode::late) {
        if (index % static_cast<unsigned long>(std::max(1L, config_.late_every)) != 0)
            chosen.mode = FaultMode::none;
        return chosen;
    }
    if (config_.mode != FaultMode::chaos) return chosen;

    // Every draw takes the same number of values from the generator, so that the
    // sequence of modes depends on the seed alone.
    unsigned pick = rng_() % 1000;
    uint32_t detail = rng_();
    chosen.mode = FaultMode::none;
    for (const ChaosWeight& w : kChaosWeights) {
        if (pick < w.weight) {
            chosen.mode = w.mode;
            break;
        }
        pick -= w.weight;
    }
    chosen.arg.reset();  // each mode's own default, but for these two
    if (chosen.mode == FaultMode::drip) chosen.arg = chaos_drip_pace(reply_size);
    if (chosen.mode == FaultMode::unknown_control)
        chosen.arg = kOddControls[detail % (sizeof kOddControls / sizeof kOddControls[0])];
    if (chosen.mode == FaultMode::noise)
        chosen.arg = kNoiseLengths[detail % (sizeof kNoiseLengths / sizeof kNoiseLengths[0])];
    return chosen;
}

}  // namespace torvex::sim
