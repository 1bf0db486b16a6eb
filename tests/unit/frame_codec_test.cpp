// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <ostream>

#include <cstring>
#include <string>
#include <vector>

#include "fakes/reply_frames.h"
#include "link/frame_codec.h"

namespace torvex::testing {
namespace {

// Checks the frame codec in both directions. Request tests fill a FrameRecord, build the frame
// into a byte vector and compare bytes, length and checksum. Reply tests assemble a frame as a
// string, turn it into bytes here and parse it into a record whose reply_payload already points at
// room the test owns. The parser is given two limits, the bytes collected and the room for the
// payload, and separate tests make each of them the smaller one.
std::vector<uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

TEST(FrameCodec, ConsultarSatRequestFrame) {
    const std::string payload = "000123|ConsultarSAT";
    FrameRecord record;
    record.sequence = 0;
    record.request_length = static_cast<uint32_t>(payload.size());
    record.request_payload = reinterpret_cast<const uint8_t*>(payload.data());
    // The framing is 9 bytes: control, sequence, two zero bytes, four length bytes and the closing
    // checksum. With the 19-byte payload that makes 28, and the four spare 0xEE bytes show where
    // writing stopped.
    std::vector<uint8_t> frame(payload.size() + kRequestFramingSize + 4, 0xEE);

    ASSERT_EQ(BuildRequestFrame(record, frame.data()), 28u);
    // The last byte is the checksum. The payload bytes add up to 1605, the length byte 0x13 makes
    // it 1624, and 1624 modulo 256 is 88, or 0x58. Summing the control byte as well would give
    // 0x59.
    const uint8_t expected[28] = {0x01, 0x00, 0x00, 0x00, 0x13, 0x00, 0x00, 0x00, 0x30, 0x30,
                                  0x30, 0x31, 0x32, 0x33, 0x7C, 0x43, 0x6F, 0x6E, 0x73, 0x75,
                                  0x6C, 0x74, 0x61, 0x72, 0x53, 0x41, 0x54, 0x58};
    EXPECT_EQ(0, std::memcmp(frame.data(), expected, sizeof expected));
    EXPECT_EQ(frame[28], 0xEE);  // nothing written past the frame
}

TEST(FrameCodec, ChecksumSkipsControlByteAndWrapsModulo256) {
    // Sequence 0xFF and a 0x100-byte payload of 0xFF: the sum carries far past a byte.
    std::vector<uint8_t> payload(0x100, 0xFF);
    FrameRecord record;
    record.sequence = 0xFF;
    record.request_length = 0x100;
    record.request_payload = payload.data();
    std::vector<uint8_t> frame(0x100 + kRequestFramingSize);
    ASSERT_EQ(BuildRequestFrame(record, frame.data()), frame.size());
    EXPECT_EQ(frame[0], 1);
    EXPECT_EQ(read_le32(frame.data() + 4), 0x100u);
    // The start value is 0x100 and the payload adds 256 times 255, so the total is 0x10000 and the
    // checksum byte is 0.
    unsigned sum = 0xFF + 0x01;  // sequence byte + length byte 1; byte 0 not summed
    for (uint8_t b : payload) sum += b;
    EXPECT_EQ(frame.back(), static_cast<uint8_t>(sum));

    // An empty payload still carries its checksum: the sequence byte alone here.
    record.request_length = 0;
    EXPECT_EQ(BuildRequestFrame(record, frame.data()), 9u);
    EXPECT_EQ(frame[8], 0xFF);
}

TEST(FrameCodec, LittleEndianFields) {
    uint8_t b[4];
    write_le32(b, 0x11223344);
    EXPECT_EQ(b[0], 0x44);
    EXPECT_EQ(b[3], 0x11);
    EXPECT_EQ(read_le32(b), 0x11223344u);
}

// What the parser takes from a reply, per control byte.
struct ControlCase {
    uint8_t control;
    bool known;
    uint8_t sequence;
    uint32_t value;
    uint32_t payload_length;
    // Found by GoogleTest through argument-dependent lookup. Without it a failing case would be
    // printed as the raw bytes of the struct.
    friend void PrintTo(const ControlCase& c, std::ostream* os) {
        *os << "control " << static_cast<int>(c.control);
    }
};

class ReplyControl : public ::testing::TestWithParam<ControlCase> {};

TEST_P(ReplyControl, TakesWhatTheControlByteCarries) {
    const ControlCase& c = GetParam();
    // control | 0x07 | 0xA1 0xA2 0xA3 | value 0x04030201 | length 3 | "abc" | checksum
    std::string frame;
    frame += static_cast<char>(c.control);
    frame += "\x07\xA1\xA2\xA3";
    frame += le32(0x04030201);
    frame += le32(3);
    frame += "abc";
    frame += '\0';
    std::vector<uint8_t> reply = bytes_of(frame);
    std::vector<uint8_t> payload(16, 0);
    FrameRecord record;
    // The record does not bring its own payload storage, so it must point at a buffer before the
    // parse, and that buffer's size goes in as the last argument.
    record.reply_payload = payload.data();

    ReplyParse parse = ParseReplyFrame(reply.data(), reply.size(), record, payload.size());
    EXPECT_EQ(record.control, c.control);
    EXPECT_EQ(parse.known_control, c.known);
    EXPECT_EQ(record.sequence, c.sequence);
    EXPECT_EQ(record.reply_value, c.value);
    EXPECT_EQ(record.reply_length, c.payload_length);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(payload.data())),
              c.payload_length ? "abc" : "");
    EXPECT_FALSE(parse.length_cut);
}

// The same 17 bytes go in each time and the control byte decides what is kept. Control 1 takes
// everything, 22 the sequence alone, and 6 is known but carries nothing. For 17 and 21, bytes 2 to
// 5 are A1 A2 A3 01, read little-endian as 0x01A3A2A1; the 01 is the low byte of the value field.
INSTANTIATE_TEST_SUITE_P(
    Controls, ReplyControl,
    ::testing::Values(ControlCase{1, true, 0x07, 0x04030201, 3},
                      ControlCase{6, true, 0, 0, 0},
                      // DC1 and NAK keep bytes 2 to 5 as their value.
                      ControlCase{17, true, 0x07, 0x01A3A2A1, 0},
                      ControlCase{21, true, 0x07, 0x01A3A2A1, 0},
                      ControlCase{22, true, 0x07, 0, 0},
                      ControlCase{0, false, 0, 0, 0},
                      ControlCase{99, false, 0, 0, 0},
                      ControlCase{255, false, 0, 0, 0}));

TEST(FrameCodec, DataFrameKeepsHeaderBytes) {
    std::vector<uint8_t> reply = bytes_of(std::string("\x01\x07\xA1\xA2\xA3", 5) + le32(9) +
                                          le32(2) + "ok" + '\0');
    uint8_t payload[4] = {};
    FrameRecord record;
    record.reply_payload = payload;
    ParseReplyFrame(reply.data(), reply.size(), record, sizeof payload);
    EXPECT_EQ(record.reply_byte2, 0xA1);
    EXPECT_EQ(record.reply_byte3, 0xA2);
    EXPECT_EQ(record.reply_byte4, 0xA3);
    EXPECT_EQ(record.reply_value, 9u);
}

TEST(FrameCodec, CutNeverReadsPastCollectedBytes) {
    // Declares 100 payload bytes, only 5 arrived.  The reply sits in a heap block of
    // exactly the collected size, so an over-read shows under AddressSanitizer.
    std::string frame = std::string("\x01\x00\x00\x00\x00", 5) + le32(0) + le32(100) + "hello";
    std::vector<uint8_t> reply = bytes_of(frame);
    // Room for 200 bytes is more than the declared 100, so the cut to 5 can come only from the
    // number of bytes collected.
    std::vector<uint8_t> payload(200, 0);
    FrameRecord record;
    record.reply_payload = payload.data();
    ReplyParse parse = ParseReplyFrame(reply.data(), reply.size(), record, payload.size());
    EXPECT_EQ(parse.declared_length, 100u);
    EXPECT_EQ(record.reply_length, 5u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(payload.data())), "hello");
}

// Here all 40 bytes arrived and the room is the limit: 16 are kept, while declared_length still
// reports 40. The payload then fills its buffer with no terminator, so it must not be read as a C
// string.
TEST(FrameCodec, DeclaredLengthBeyondPayloadRoomIsCut) {
    std::vector<uint8_t> reply = bytes_of(reply_frame(std::string(40, 'x')));
    std::vector<uint8_t> payload(16, 0);
    FrameRecord record;
    record.reply_payload = payload.data();
    ReplyParse parse = ParseReplyFrame(reply.data(), reply.size(), record, payload.size());
    EXPECT_TRUE(parse.length_cut);
    EXPECT_EQ(parse.declared_length, 40u);
    EXPECT_EQ(record.reply_length, 16u);
}

TEST(FrameCodec, ShortReplyLeavesRecordEmpty) {
    // The first byte would be a known control, yet three bytes do not reach the end of the 13-byte
    // header, so not even the control is taken over.
    std::vector<uint8_t> reply = {1, 2, 3};
    uint8_t payload[4] = {};
    FrameRecord record;
    record.reply_payload = payload;
    ParseReplyFrame(reply.data(), reply.size(), record, sizeof payload);
    EXPECT_EQ(record.control, 0);
    EXPECT_EQ(record.reply_length, 0u);
}

}  // namespace
}  // namespace torvex::testing
