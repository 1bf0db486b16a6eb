// SPDX-License-Identifier: MIT
#include "faults.h"

#include <gtest/gtest.h>

#include <map>

#include "codec.h"
#include "frame.h"

namespace torvex::sim {
namespace {

// Checks fault planning on two levels: plan_reply turns one fault setting and one reply into
// chunks to write, and FaultSchedule picks the setting for successive requests. The planning tests
// compare those chunks with the frame build_reply_frame makes for the same reply. Their offsets
// follow that frame: control byte at 0, four length bytes from 9, payload from 13, checksum last.
// Delays and paces are read back as numbers, so no test waits for them. The chaos tests draw from
// seeded schedules, so their counts repeat from run to run.
const std::string kReply = "000123|08000|SAT em opera\xE7\xE3o||";

std::string joined(const std::vector<Chunk>& chunks) {
    std::string all;
    for (const Chunk& c : chunks) all += c.bytes;
    return all;
}

uint32_t declared(const std::string& frame) {
    // The length is little-endian in bytes 9 to 12, so the argument needs at least 13 bytes; a
    // bare chatter header is exactly that long.
    return read_le32(reinterpret_cast<const unsigned char*>(frame.data() + 9));
}

bool checksum_ok(const std::string& frame) {
    // The sum starts at byte 1 and leaves the control byte out, which is why a frame with another
    // control byte keeps its checksum. Without the cast, a byte of 0x80 or more would compare as
    // negative where char is signed.
    return static_cast<uint8_t>(frame.back()) == frame_checksum(frame, 1, frame.size() - 1);
}

// The 5 becomes the second byte of the frame. Fields of FaultConfig beyond these two keep their
// defaults, so tests that need late_every or chatter_length build their own config.
std::vector<Chunk> plan(FaultMode mode, std::optional<long> arg = std::nullopt) {
    return plan_reply(FaultConfig{mode, arg}, 5, kReply);
}

TEST(Faults, EveryModeHasAName) {
    for (const char* name : {"none", "silent", "delay", "short", "drip", "unknown-control", "zero-length",
                             "trailing", "bad-checksum", "oversize", "control-22", "late", "chatter",
                             "noise", "corrupt", "short-length", "hangup", "chaos"}) {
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
    // kReply is 30 bytes, so its frame is 13 + 30 + 1 = 44 bytes and the short reply stops after
    // 22, inside the payload.
    EXPECT_EQ(joined(plan(FaultMode::short_reply)), frame.substr(0, frame.size() / 2));
    EXPECT_EQ(joined(plan(FaultMode::trailing)), frame + "GARBAGEGARBAGE!!");
    EXPECT_EQ(plan(FaultMode::trailing).size(), 1u);  // one write

    std::string bad = joined(plan(FaultMode::bad_checksum));
    EXPECT_EQ(bad.substr(0, bad.size() - 1), frame.substr(0, frame.size() - 1));
    // The cast lets the sum wrap, so a checksum of 0xFF is expected to turn into 0x00.
    EXPECT_EQ(static_cast<uint8_t>(bad.back()), static_cast<uint8_t>(frame.back() + 1));

    std::string zero = joined(plan(FaultMode::zero_length));
    ASSERT_EQ(zero.size(), 14u);
    EXPECT_EQ(zero[0], 1);
    EXPECT_EQ(zero[1], 5);
    EXPECT_EQ(declared(zero), 0u);
    EXPECT_TRUE(checksum_ok(zero));

    std::string syn = joined(plan(FaultMode::control_22));
    // 13 + 6 + 1 bytes: the payload has six bytes whatever the reply, as the two-byte reply "ab"
    // below confirms.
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

    // The first pair spells out its type because the compiler cannot deduce one from a bare braced
    // pair; the second converts to it.
    for (auto [arg, gap] : {std::pair<std::optional<long>, long>{std::nullopt, 40}, {10, 10}}) {
        std::vector<Chunk> drip = plan(FaultMode::drip, arg);
        ASSERT_EQ(drip.size(), 1u);
        EXPECT_EQ(drip[0].bytes, frame);
        EXPECT_EQ(drip[0].delay_ms, 0);
        EXPECT_EQ(drip[0].pace_ms, gap);
        EXPECT_FALSE(drip[0].ends_at_next_request);  // a drip always finishes its frame
    }
}

TEST(Faults, LateHoldsTheRealReplyOfEverySelectedRequest) {
    std::vector<Chunk> late = plan(FaultMode::late);
    ASSERT_EQ(late.size(), 1u);
    EXPECT_TRUE(late[0].held);
    EXPECT_EQ(late[0].bytes, build_reply_frame(1, 5, kReply));

    for (auto [every, pattern] : {std::pair<long, std::string>{2, "LnLnLn"}, {1, "LLLLLL"}, {3, "LnnLnn"}}) {
        FaultConfig config;
        config.mode = FaultMode::late;
        config.late_every = every;
        FaultSchedule schedule(config);
        std::string got;
        // One schedule serves all six calls, since its memory between calls is what is tested.
        // Counting starts with a selected request: with late_every 3, the first and fourth are
        // late.
        for (int i = 0; i < 6; ++i) got += schedule.next(40).mode == FaultMode::late ? 'L' : 'n';
        EXPECT_EQ(got, pattern) << "every " << every;
    }
}

TEST(Faults, ChatterDeclaresALongPayloadAndDripsItUntilTheNextRequest) {
    FaultConfig config{FaultMode::chatter, std::nullopt};
    config.chatter_length = 20000;
    std::vector<Chunk> chatter = plan_reply(config, 5, kReply);
    ASSERT_EQ(chatter.size(), 2u);
    const std::string& header = chatter[0].bytes;
    // The first chunk ends where the payload begins, so the declared length goes out ahead of the
    // paced bytes.
    ASSERT_EQ(header.size(), 13u);
    EXPECT_EQ(header[0], 1);
    EXPECT_EQ(header[1], 5);
    EXPECT_EQ(declared(header), 20000u);
    EXPECT_EQ(chatter[1].bytes.size(), 20001u);  // the payload and the checksum
    EXPECT_EQ(chatter[1].bytes.substr(0, kReply.size()), kReply);
    EXPECT_EQ(chatter[1].pace_ms, 40);
    EXPECT_EQ(chatter[1].delay_ms, 40);
    for (const Chunk& c : chatter) EXPECT_TRUE(c.ends_at_next_request);

    config.arg = 10;
    EXPECT_EQ(plan_reply(config, 5, kReply)[1].pace_ms, 10);
    EXPECT_EQ(declared(plan_reply(FaultConfig{FaultMode::chatter, {}}, 5, kReply)[0].bytes), 1000000u);
}

// A single schedule makes all the draws, so the result is a running sequence and not the first
// draw repeated. The 777 is a marker: finding it in a draw would show that chaos hands its own
// argument down.
std::vector<FaultConfig> chaos_draws(uint32_t seed, int count, size_t reply_size = 40) {
    FaultConfig config{FaultMode::chaos, 777};
    config.seed = seed;
    FaultSchedule schedule(config);
    std::vector<FaultConfig> out;
    for (int i = 0; i < count; ++i) out.push_back(schedule.next(reply_size));
    return out;
}

std::string modes_of(const std::vector<FaultConfig>& draws) {
    std::string names;
    for (const FaultConfig& f : draws) names += std::string(fault_mode_name(f.mode)) + " ";
    return names;
}

TEST(Faults, ChaosIsReproducibleFromItsSeed) {
    EXPECT_EQ(modes_of(chaos_draws(42, 500)), modes_of(chaos_draws(42, 500)));
    EXPECT_NE(modes_of(chaos_draws(42, 500)), modes_of(chaos_draws(43, 500)));
    // The pace of a drip depends on the reply, the choice of modes does not.
    EXPECT_EQ(modes_of(chaos_draws(42, 500, 40)), modes_of(chaos_draws(42, 500, 6000)));
}

TEST(Faults, ChaosMixesEveryModeMostlyNormalAnswers) {
    const int kDraws = 20000;
    std::map<FaultMode, int> seen;
    for (const FaultConfig& f : chaos_draws(7, kDraws, 400)) {
        ++seen[f.mode];
        ASSERT_NE(f.mode, FaultMode::chaos);
        if (f.mode == FaultMode::drip) {
            // A status reply drips out over about 2.5 s: a little past its 2 s limit.
            ASSERT_TRUE(f.arg);
            // A 400-byte reply makes a 414-byte frame, so these bounds admit a pace of 5 ms (2070
            // ms in all) or 6 ms (2484 ms); 4 ms gives 1656 and 7 ms gives 2898.
            EXPECT_LE(*f.arg * 414, 2600);
            EXPECT_GE(*f.arg * 414, 2000);
        } else if (f.mode == FaultMode::noise) {
            ASSERT_TRUE(f.arg);
            EXPECT_TRUE(*f.arg == 1 || *f.arg == 3 || *f.arg == 12 || *f.arg == 40 || *f.arg == 5000);
        } else if (f.mode != FaultMode::unknown_control) {
            EXPECT_FALSE(f.arg) << fault_mode_name(f.mode);  // --fault-arg is not passed on
        }
    }
    // Walks the modes by value, so chaos has to stay the last enumerator: a mode placed after it
    // would be skipped here.
    for (int m = 0; m < static_cast<int>(FaultMode::chaos); ++m)
        EXPECT_GT(seen[static_cast<FaultMode>(m)], 0) << fault_mode_name(static_cast<FaultMode>(m));
    EXPECT_GT(seen[FaultMode::none], kDraws * 58 / 100);
    int waits = 0;  // the modes that make the host wait out its limit
    for (FaultMode m : {FaultMode::silent, FaultMode::delay, FaultMode::short_reply, FaultMode::zero_length,
                        FaultMode::oversize, FaultMode::late, FaultMode::chatter})
        waits += seen[m];
    EXPECT_LT(waits, kDraws * 12 / 100);

    // A short reply keeps the 40 ms pace; a sale's few kB go at 1 ms a byte.
    for (auto [size, pace] : {std::pair<size_t, long>{40, 40}, {6000, 1}}) {
        // 40 bytes make a 54-byte frame, about 2.2 s at 40 ms a byte; at that pace the 6014 bytes
        // of the larger one would take four minutes.
        for (const FaultConfig& f : chaos_draws(7, 200, size)) {
            if (f.mode == FaultMode::drip) {
                EXPECT_EQ(f.arg, pace) << size;
            }
        }
    }
}

TEST(Faults, StrayBytesDamageAndAHangUp) {
    const std::string frame = build_reply_frame(1, 5, kReply);

    for (auto [arg, n] : {std::pair<std::optional<long>, size_t>{std::nullopt, 40}, {1, 1}, {5000, 5000}}) {
        std::vector<Chunk> noisy = plan(FaultMode::noise, arg);
        ASSERT_EQ(noisy.size(), 1u);  // one write: the stray bytes and the frame
        EXPECT_EQ(noisy[0].bytes.size(), n + frame.size());
        EXPECT_EQ(noisy[0].bytes.substr(n), frame);
        EXPECT_EQ(noisy[0].bytes.find('\x01'), n);  // nothing before it looks like a frame
    }

    // One bit flipped, the rest (the checksum byte too) as the device meant it.
    std::string flipped = joined(plan(FaultMode::corrupt));
    ASSERT_EQ(flipped.size(), frame.size());
    size_t differing = 0;
    for (size_t i = 0; i < frame.size(); ++i) differing += flipped[i] != frame[i];
    EXPECT_EQ(differing, 1u);
    // XOR gives 1 when just the lowest bit differs. The default position is the middle of the
    // payload, here 13 + 15 = byte 28; the argument 0 below moves it to byte 13.
    EXPECT_EQ(flipped[13 + kReply.size() / 2] ^ frame[13 + kReply.size() / 2], 1);
    EXPECT_FALSE(checksum_ok(flipped));
    EXPECT_EQ(joined(plan(FaultMode::corrupt, 0))[13], static_cast<char>(frame[13] ^ 1));

    // The length field short by 100, or by all but one byte of a short payload.
    const std::string text(300, 't');
    std::string cut = joined(plan_reply(FaultConfig{FaultMode::short_length, {}}, 5, text));
    EXPECT_EQ(cut.size(), build_reply_frame(1, 5, text).size());
    EXPECT_EQ(declared(cut), 200u);
    EXPECT_EQ(cut.substr(13), build_reply_frame(1, 5, text).substr(13));
    // The 30 bytes of kReply cannot lose 100, so the declared length stops at 1 and does not reach
    // zero or wrap.
    EXPECT_EQ(declared(joined(plan(FaultMode::short_length))), 1u);
    // Whatever the payload, the cut frame never adds up: for one first byte in
    // 256 the plain cut would.
    for (int first = 0; first < 256; ++first) {
        std::string varied = text;
        varied[0] = static_cast<char>(first);
        const std::string shortened =
            joined(plan_reply(FaultConfig{FaultMode::short_length, {}}, 5, varied));
        // This is where a host that believes the length looks for the checksum, 13 + 200 = 213
        // after a plain cut. It is read back for each payload because the cut may differ to keep
        // the sum wrong.
        const size_t end = 13 + declared(shortened);
        EXPECT_NE(static_cast<uint8_t>(shortened[end]), frame_checksum(shortened, 1, end)) << first;
    }

    std::vector<Chunk> dropped = plan(FaultMode::hangup);
    ASSERT_EQ(dropped.size(), 1u);
    EXPECT_EQ(dropped[0].bytes, frame.substr(0, frame.size() / 2));
    // The flag sets this apart from the short reply, which sends the same half frame.
    EXPECT_TRUE(dropped[0].hangs_up);
}

TEST(Faults, OversizeDeclaresAndSendsTheWholePayload) {
    for (auto [arg, size] : {std::pair<std::optional<long>, size_t>{std::nullopt, 2200000}, {3000, 3000}}) {
        std::string big = joined(plan(FaultMode::oversize, arg));
        ASSERT_EQ(big.size(), size + 14);
        EXPECT_EQ(big[0], 1);
        EXPECT_EQ(declared(big), size);
        // The first byte from 13 on that is not 'A' must be the last, which shows the payload is
        // all filler. The check also relies on the checksum itself not being 'A' for either size.
        EXPECT_EQ(big.find_first_not_of('A', 13), big.size() - 1);
        EXPECT_TRUE(checksum_ok(big));
    }
}

}  // namespace
}  // namespace torvex::sim
