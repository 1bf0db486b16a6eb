// SPDX-License-Identifier: MIT
#include "frame.h"

#include <gtest/gtest.h>

#include "codec.h"

namespace torvex::sim {
namespace {

// Checks the byte framing of requests and replies, and how a byte stream is cut back into
// requests. Fixed bytes pin the layout first; each parser test then builds frames with
// BuildRequestFrame, feeds them to a fresh RequestParser and compares what comes back. The parser
// holds unfinished bytes between feeds, so the order of the calls matters.
std::vector<Request> feed_all(RequestParser& parser, const std::string& bytes,
                              std::vector<std::string>& rejected) {
    return parser.feed(bytes.data(), bytes.size(), rejected);
}

// The 19-byte payload gives the length 0x13, little-endian in bytes 4 to 7. Bytes 1 to 26 add up
// to 0x658, whose low byte is the closing 0x58; the leading 0x01 is not counted.
TEST(RequestFrame, MatchesTheKnownConsultarSatFrame) {
    const unsigned char expected[] = {0x01, 0x00, 0x00, 0x00, 0x13, 0x00, 0x00, 0x00, '0', '0',
                                      '0',  '1',  '2',  '3',  '|',  'C',  'o',  'n',  's', 'u',
                                      'l',  't',  'a',  'r',  'S',  'A',  'T',  0x58};
    EXPECT_EQ(BuildRequestFrame(0, "000123|ConsultarSAT"),
              std::string(reinterpret_cast<const char*>(expected), sizeof expected));
}

TEST(ReplyFrame, HasTheFourteenByteFramingAndChecksum) {
    std::string payload = "000123|08000|SAT em opera\xE7\xE3o||";
    std::string frame = build_reply_frame(1, 0x7F, payload);
    // 1 + 1 + 7 + 4 bytes stand before the payload and one checksum byte after it, so the payload
    // starts at byte 13.
    ASSERT_EQ(frame.size(), payload.size() + 14);
    EXPECT_EQ(frame[0], 1);
    EXPECT_EQ(static_cast<unsigned char>(frame[1]), 0x7F);
    EXPECT_EQ(frame.substr(2, 7), std::string(7, '\0'));
    EXPECT_EQ(read_le32(reinterpret_cast<const unsigned char*>(frame.data() + 9)), payload.size());
    EXPECT_EQ(frame.substr(13, payload.size()), payload);
    EXPECT_EQ(static_cast<uint8_t>(frame.back()), frame_checksum(frame, 1, frame.size() - 1));
}

TEST(RequestParser, AssemblesARequestFedOneByteAtATime) {
    std::string frame = BuildRequestFrame(9, "000001|BloquearSAT|12345678");
    RequestParser parser;
    std::vector<std::string> rejected;
    for (size_t i = 0; i + 1 < frame.size(); ++i) {
        EXPECT_TRUE(parser.feed(&frame[i], 1, rejected).empty()) << "at byte " << i;
        EXPECT_EQ(parser.pending(), i + 1);
    }
    std::vector<Request> got = parser.feed(&frame.back(), 1, rejected);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].sequence, 9);
    EXPECT_EQ(got[0].payload, "000001|BloquearSAT|12345678");
    EXPECT_TRUE(rejected.empty());
    EXPECT_EQ(parser.pending(), 0u);
}

TEST(RequestParser, SplitsBackToBackRequestsAndKeepsBinaryPayloads) {
    // The length is given because the payload holds zero bytes, where a plain C string would end:
    // 26 text bytes and 7 binary ones make 33.
    std::string binary("000002|EnviarDadosVenda|1|\x03\x00\x00\x00\x01\x00\xFF", 33);
    std::string stream = BuildRequestFrame(1, "000001|ConsultarSAT") + BuildRequestFrame(2, binary) +
                         BuildRequestFrame(3, "");
    RequestParser parser;
    std::vector<std::string> rejected;
    // Cut in the middle of the second frame.
    std::vector<Request> first = feed_all(parser, stream.substr(0, 40), rejected);
    // The first frame takes 8 + 19 + 1 = 28 bytes, so a cut at 40 leaves the second with its
    // header and four payload bytes until this call.
    std::vector<Request> rest = feed_all(parser, stream.substr(40), rejected);
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(rest.size(), 2u);
    EXPECT_EQ(first[0].payload, "000001|ConsultarSAT");
    EXPECT_EQ(rest[0].payload, binary);
    EXPECT_EQ(rest[1].sequence, 3);
    EXPECT_EQ(rest[1].payload, "");
    EXPECT_TRUE(rejected.empty());
}

TEST(RequestParser, DropsABadChecksumFrameAndReadsTheNextOne) {
    std::string bad = BuildRequestFrame(1, "000001|ConsultarSAT");
    bad.back() = static_cast<char>(bad.back() + 1);
    RequestParser parser;
    std::vector<std::string> rejected;
    std::vector<Request> got =
        feed_all(parser, bad + BuildRequestFrame(2, "000002|ConsultarSAT"), rejected);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].payload, "000002|ConsultarSAT");
    ASSERT_EQ(rejected.size(), 1u);
    EXPECT_NE(rejected[0].find("checksum"), std::string::npos);
}

TEST(RequestParser, SkipsBytesThatCannotStartAFrame) {
    struct Case {
        const char* name;
        std::string junk;
    } cases[] = {
        {"noise", std::string("\xFF\x00garbage", 9)},
        {"01 without zero bytes 2 and 3", std::string("\x01\x05\x07", 3)},
        {"implausible length", std::string("\x01\x00\x00\x00\xFF\xFF\xFF\x7F", 8)},
    };
    // The last case has a good start but a length of 0x7FFFFFFF; a parser that waited for so many
    // bytes would never reach the good frame behind it.
    for (const Case& c : cases) {
        RequestParser parser;
        std::vector<std::string> rejected;
        std::vector<Request> got =
            feed_all(parser, c.junk + BuildRequestFrame(4, "000004|ConsultarSAT"), rejected);
        ASSERT_EQ(got.size(), 1u) << c.name;
        EXPECT_EQ(got[0].payload, "000004|ConsultarSAT") << c.name;
        EXPECT_FALSE(rejected.empty()) << c.name;
    }
}

TEST(RequestParser, ResetForgetsAnUnfinishedFrame) {
    std::string frame = BuildRequestFrame(1, "000001|ConsultarSAT");
    RequestParser parser;
    std::vector<std::string> rejected;
    // Twelve bytes are the header and four payload bytes; without the reset, the next frame's
    // start would be taken for the rest of this payload.
    feed_all(parser, frame.substr(0, 12), rejected);
    parser.reset();
    std::vector<Request> got = feed_all(parser, frame, rejected);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].payload, "000001|ConsultarSAT");
}

}  // namespace
}  // namespace torvex::sim
