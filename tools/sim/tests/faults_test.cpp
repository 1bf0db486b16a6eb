#include "faults.h"

#include <gtest/gtest.h>

#include "codec.h"
#include "frame.h"

namespace torvex::sim {
namespace {

const std::string kReply = "000123|08000|SAT em opera\xE7\xE3o||";

std::string joined(const std::vector<Chunk>& chunks) {
    std::string all;
    for (const Chunk& c : chunks) all += c.bytes;
    return all;
}

uint32_t declared(const std::string& frame) {
    return read_le32(reinterpret_cast<const unsigned char*>(frame.data() + 9));
}

bool checksum_ok(const std::string& frame) {
    return static_cast<uint8_t>(frame.back()) == frame_checksum(frame, 1, frame.size() - 1);
}

std::vector<Chunk> plan(FaultMode mode, std::optional<long> arg = std::nullopt) {
    return plan_reply(FaultConfig{mode, arg}, 5, kReply);
}

TEST(Faults, EveryModeHasAName) {
    for (const char* name : {"none", "silent", "delay", "short", "drip", "unknown-control", "zero-length",
                             "trailing", "bad-checksum", "oversize", "control-22"}) {
        auto mode = parse_fault_mode(name);
        ASSERT_TRUE(mode) << name;
        EXPECT_STREQ(fault_mode_name(*mode), name);
    }
    EXPECT_FALSE(parse_fault_mode("Silent"));
}

TEST(Faults, ShapeTheReplyFrame) {
    const std::string frame = build_reply_frame(1, 5, kReply);

    EXPECT_EQ(joined(plan(FaultMode::none)), frame);
    EXPECT_TRUE(plan(FaultMode::silent).empty());
    EXPECT_EQ(joined(plan(FaultMode::short_reply)), frame.substr(0, frame.size() / 2));
    EXPECT_EQ(joined(plan(FaultMode::trailing)), frame + "GARBAGEGARBAGE!!");
    EXPECT_EQ(plan(FaultMode::trailing).size(), 1u);  // one write

    std::string bad = joined(plan(FaultMode::bad_checksum));
    EXPECT_EQ(bad.substr(0, bad.size() - 1), frame.substr(0, frame.size() - 1));
    EXPECT_EQ(static_cast<uint8_t>(bad.back()), static_cast<uint8_t>(frame.back() + 1));

    std::string zero = joined(plan(FaultMode::zero_length));
    ASSERT_EQ(zero.size(), 14u);
    EXPECT_EQ(zero[0], 1);
    EXPECT_EQ(zero[1], 5);
    EXPECT_EQ(declared(zero), 0u);
    EXPECT_TRUE(checksum_ok(zero));

    std::string syn = joined(plan(FaultMode::control_22));
    ASSERT_EQ(syn.size(), 20u);
    EXPECT_EQ(syn[0], 22);
    EXPECT_EQ(declared(syn), 6u);
    EXPECT_TRUE(checksum_ok(syn));
    EXPECT_EQ(plan_reply(FaultConfig{FaultMode::control_22, {}}, 5, "ab").front().bytes.size(), 20u);

    std::string odd = joined(plan(FaultMode::unknown_control));
    EXPECT_EQ(static_cast<uint8_t>(odd[0]), 0x42);
    EXPECT_EQ(odd.substr(1), frame.substr(1));
    EXPECT_EQ(static_cast<uint8_t>(joined(plan(FaultMode::unknown_control, 6))[0]), 6);
}

TEST(Faults, TimeTheReply) {
    const std::string frame = build_reply_frame(1, 5, kReply);

    std::vector<Chunk> late = plan(FaultMode::delay);
    ASSERT_EQ(late.size(), 1u);
    EXPECT_EQ(late[0].delay_ms, 3000);
    EXPECT_EQ(late[0].bytes, frame);
    EXPECT_EQ(plan(FaultMode::delay, 250)[0].delay_ms, 250);

    for (auto [arg, gap] : {std::pair<std::optional<long>, long>{std::nullopt, 40}, {10, 10}}) {
        std::vector<Chunk> drip = plan(FaultMode::drip, arg);
        ASSERT_EQ(drip.size(), frame.size());
        EXPECT_EQ(joined(drip), frame);
        EXPECT_EQ(drip[0].delay_ms, 0);
        for (size_t i = 1; i < drip.size(); ++i) ASSERT_EQ(drip[i].delay_ms, gap) << i;
    }
}

TEST(Faults, OversizeDeclaresAndSendsTheWholePayload) {
    for (auto [arg, size] : {std::pair<std::optional<long>, size_t>{std::nullopt, 2200000}, {3000, 3000}}) {
        std::string big = joined(plan(FaultMode::oversize, arg));
        ASSERT_EQ(big.size(), size + 14);
        EXPECT_EQ(big[0], 1);
        EXPECT_EQ(declared(big), size);
        EXPECT_EQ(big.find_first_not_of('A', 13), big.size() - 1);
        EXPECT_TRUE(checksum_ok(big));
    }
}

}  // namespace
}  // namespace torvex::sim
