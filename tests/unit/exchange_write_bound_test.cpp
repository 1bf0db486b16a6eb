// SPDX-License-Identifier: MIT
// The request's write shares the call's bound: a device that stops taking bytes
// gets the write failure within twice the limit plus 2 s of the start, and a
// device gone before anything was written gets the write failure too.
#include <ostream>
#include <string>
#include <vector>

#include "fakes/log_entries.h"
#include "library_fixture.h"

namespace torvex::testing {
namespace {

const std::string kPortError = "Erro ao tentar abrir a porta de comunicacao!!";
const std::string kGone = "Dispositivo desconectado durante a comunica\xE7\xE3o";

class WriteBoundTest : public LoggedExchangeTest {
protected:
    // The entries after the request's own.
    std::vector<std::string> entries_after(const std::string& request) {
        std::vector<std::string> all = entries();
        for (size_t i = 0; i < all.size(); ++i)
            if (all[i] == request) return std::vector<std::string>(all.begin() + i + 1, all.end());
        return {};
    }
};

// The time the write is given: what is left of 2 x limit + 2 s once the line has
// been cleared (the drain's silent read takes 100 ms, a chattering one more).
struct WriteCase {
    const char* name;
    int32_t limit_ms;
    std::vector<ScriptedPort::Read> before_write;
    int64_t allowed_ms;
    friend void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.name; }
};

class WriteTime : public WriteBoundTest, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(WriteTime, IsWhatIsLeftOfTheBoundAndAStalledWriteIsAWriteFailure) {
    const WriteCase& c = GetParam();
    fakes.port.before_write.assign(c.before_write.begin(), c.before_write.end());
    fakes.port.write_ms = 1'000'000;  // a device that has stopped reading
    fakes.port.reply_with(reply_frame("000042|06000|never read"));
    const int64_t started = fakes.clock.monotonic;
    EXPECT_EQ(exchange("EnviarDadosVenda", 42, "x", c.limit_ms), 0);

    ASSERT_EQ(fakes.port.write_timeouts.size(), 1u);
    EXPECT_EQ(fakes.port.write_timeouts[0], c.allowed_ms);
    EXPECT_EQ(fakes.clock.monotonic - started, 2 * c.limit_ms + 2000);
    EXPECT_EQ(fakes.port.reads_after_write, 0);
    const std::string form = "000042|9999|" + kPortError;
    EXPECT_EQ(response(), form);
    EXPECT_EQ(library->last_error.code(), 32769);
    EXPECT_EQ(entries_after("000042|EnviarDadosVenda|x"),
              (std::vector<std::string>{"WriteFile Failed!!\r\n",
                                        "Motivo: Connection timed out (110)", form}));
    EXPECT_FALSE(fakes.port.has_handle());
}

INSTANTIATE_TEST_SUITE_P(
    Limits, WriteTime,
    ::testing::Values(
        WriteCase{"sale", 8000, {}, 17900},
        WriteCase{"two_seconds", 2000, {}, 5900},
        WriteCase{"after_a_chattering_drain", 2000, {{"x", 1500}, {"y", 600}}, 3900}),
    [](const ::testing::TestParamInfo<WriteCase>& info) { return info.param.name; });

TEST_F(WriteBoundTest, AWriteThatFinishesInTimeStillGetsTheWholeLimitForTheReply) {
    // Five seconds of writing, then the reply 7.9 s later: inside the 8 s limit,
    // which runs from the end of the write.
    fakes.port.write_ms = 5000;
    for (int i = 0; i < 79; ++i) fakes.port.after_write.push_back({"", 100});
    fakes.port.reply_with(reply_frame("000042|06000|ok"), 10);
    EXPECT_EQ(exchange("EnviarDadosVenda", 42, "x", 8000), 15);
    EXPECT_EQ(response(), "000042|06000|ok");
}

TEST_F(WriteBoundTest, AWriteThatTakesMostOfTheBoundLeavesTheWaitOnlyTheRest) {
    // 15 s of writing a sale: the wait ends at 18 s from the start, a time-out
    // (the request is out: the sale may have been made).
    fakes.port.write_ms = 15000;
    const int64_t started = fakes.clock.monotonic;
    EXPECT_EQ(exchange("EnviarDadosVenda", 42, "x", 8000), 0);
    EXPECT_EQ(response(), "000042|9999|Timeout de comunica\xE7\xE3o");
    EXPECT_EQ(library->last_error.code(), 0);
    EXPECT_LE(fakes.clock.monotonic - started, 18000 + 100);
}

TEST_F(WriteBoundTest, ADeviceGoneBeforeTheWriteGetsTheWriteFailure) {
    // While the line is cleared: nothing is written, the caller may try again.
    fakes.port.before_write.push_back({"", 20, false, true});
    EXPECT_EQ(exchange("ExtrairLogs", 42, "x", 20000), 0);
    const std::string form = "000042|9999|" + kPortError;
    EXPECT_EQ(response(), form);
    EXPECT_EQ(library->last_error.code(), 32769);
    EXPECT_STREQ(library->last_error.text(), kPortError.c_str());
    EXPECT_TRUE(fakes.port.writes.empty());
    EXPECT_EQ(entries_after("000042|ExtrairLogs|x"), (std::vector<std::string>{kGone, form}));
    EXPECT_FALSE(fakes.port.has_handle());
}

TEST_F(WriteBoundTest, AWriteFailingBecauseTheDeviceWentSaysSo) {
    fakes.port.fail_write = true;
    fakes.port.write_unplugs = true;
    EXPECT_EQ(exchange("ConsultarSAT", 42, nullptr, 2000), 0);
    const std::string form = "000042|9999|" + kPortError;
    EXPECT_EQ(response(), form);
    EXPECT_EQ(library->last_error.code(), 32769);
    EXPECT_EQ(entries_after("000042|ConsultarSAT"),
              (std::vector<std::string>{"WriteFile Failed!!\r\n", "Motivo: Input/output error (5)",
                                        kGone, form}));
}

}  // namespace
}  // namespace torvex::testing
