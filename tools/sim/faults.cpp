#include "faults.h"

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
};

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
        return {{0, frame}};
    case FaultMode::silent:
        return {};
    case FaultMode::delay:
        return {{arg(3000), frame}};
    case FaultMode::short_reply:
        return {{0, frame.substr(0, frame.size() / 2)}};
    case FaultMode::drip: {
        std::vector<Chunk> bytes;
        for (size_t i = 0; i < frame.size(); ++i) bytes.push_back({i ? arg(40) : 0, frame.substr(i, 1)});
        return bytes;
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
    }
    return {};
}

}  // namespace torvex::sim
