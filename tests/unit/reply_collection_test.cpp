// SPDX-License-Identifier: MIT
// When collection stops reading: as soon as the bytes in hand complete a frame
// that verifies and answers, and not before.
#include <ostream>
#include <string>
#include <vector>

#include "library_fixture.h"

namespace torvex::testing {
namespace {

const std::string kOwnReply = "000042|08000|SAT em opera\xE7\xE3o||";

class ReplyCollectionTest : public LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        library->link.select_port_number(5);
    }
    // The fake clock's milliseconds from the write to the end of the exchange.
    int64_t exchange_after_write(int32_t limit_ms) {
        const int64_t before = fakes.clock.monotonic;
        exchange("ConsultarSAT", 42, nullptr, limit_ms);
        return fakes.clock.monotonic - before - drain_ms_;
    }
    int64_t drain_ms_ = kReadWaitMs;  // the drain's one silent read
};

struct PiecesCase {
    const char* name;
    std::vector<size_t> cuts;  // where the reply is cut into reads
    friend void PrintTo(const PiecesCase& c, std::ostream* os) { *os << c.name; }
};

class CompleteFrame : public ReplyCollectionTest,
                      public ::testing::WithParamInterface<PiecesCase> {};

TEST_P(CompleteFrame, EndsTheReadWithNoFurtherRead) {
    const std::string frame = reply_frame(kOwnReply);
    size_t at = 0;
    for (size_t cut : GetParam().cuts) {
        fakes.port.reply_with(frame.substr(at, cut - at), 5);
        at = cut;
    }
    fakes.port.reply_with(frame.substr(at), 5);
    const int reads = static_cast<int>(GetParam().cuts.size()) + 1;

    EXPECT_EQ(exchange_after_write(2000), 5 * reads);  // no silent read after it
    EXPECT_EQ(response(), kOwnReply);
    EXPECT_EQ(fakes.port.reads_after_write, reads);
    for (size_t i = 1; i < fakes.port.read_waits.size(); ++i)
        EXPECT_EQ(fakes.port.read_waits[i], kReadWaitMs);
}

INSTANTIATE_TEST_SUITE_P(Reads, CompleteFrame,
                         ::testing::Values(PiecesCase{"one_read", {}},
                                           PiecesCase{"header_then_rest", {13}},
                                           PiecesCase{"three_reads", {5, 20}}),
                         [](const auto& info) { return std::string(info.param.name); });

struct NotTheReplyCase {
    const char* name;
    std::string first;  // a complete frame that must not end the read
    friend void PrintTo(const NotTheReplyCase& c, std::ostream* os) { *os << c.name; }
};

class NotTheReply : public ReplyCollectionTest,
                    public ::testing::WithParamInterface<NotTheReplyCase> {};

TEST_P(NotTheReply, DoesNotEndTheReadEarly) {
    fakes.port.reply_with(GetParam().first, 5);
    fakes.port.reply_with(reply_frame(kOwnReply), 5);

    EXPECT_GT(exchange("ConsultarSAT", 42, nullptr, 2000), 0);
    EXPECT_EQ(response(), kOwnReply);
    EXPECT_EQ(fakes.port.reads_after_write, 2);
}

INSTANTIATE_TEST_SUITE_P(
    Frames, NotTheReply,
    ::testing::Values(NotTheReplyCase{"failed_checksum", reply_frame(kOwnReply, 1, UINT32_MAX, 1)},
                      NotTheReplyCase{"other_session", reply_frame("000041|08000|late||")}),
    [](const auto& info) { return std::string(info.param.name); });

// Alone, the damaged frame still gets its form, once the line has fallen silent.
TEST_F(ReplyCollectionTest, ADamagedFrameAloneEndsWhenTheLineFallsSilent) {
    fakes.port.reply_with(reply_frame(kOwnReply, 1, UINT32_MAX, 1), 5);
    EXPECT_EQ(exchange_after_write(2000), 5 + kReadWaitMs);
    EXPECT_EQ(response(), "000042|9999|Resposta do SAT com soma de verifica\xE7\xE3o inv\xE1lida");
    EXPECT_EQ(fakes.port.reads_after_write, 2);
}

}  // namespace
}  // namespace torvex::testing
