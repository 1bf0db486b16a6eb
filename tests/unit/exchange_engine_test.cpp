// SPDX-License-Identifier: MIT
#include <ostream>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "library_fixture.h"
#include "link/frame_codec.h"

namespace torvex::testing {
namespace {

// The accents are written as single-byte hex escapes, so the expected bytes do not depend on how
// this source file is encoded.
const std::string kTimeout = "Timeout de comunica\xE7\xE3o";
const std::string kPortOpened[] = {"porta: ", "\\\\.\\COM5", "\r\n"};
const std::string kRule(79, '-');

class ExchangeTest : public LibraryTest {
protected:
    // The base SetUp comes first because it provides the library that the next line uses.
    // Selecting port 5 is what leads to the COM5 path expected in the tests.
    void SetUp() override {
        LibraryTest::SetUp();
        library->link.select_port_number(5);
    }
    std::string written_payload(size_t i = 0) const {
        return request_payload(fakes.port.writes.at(i));
    }
    // Logs of the port opener, then the given entries.
    static std::string opened_then(std::initializer_list<std::string> texts) {
        std::string out = logged({kPortOpened[0], kPortOpened[1], kPortOpened[2]});
        return out + logged(texts);
    }
    void silent_reads(int count) {
        for (int i = 0; i < count; ++i) fakes.port.after_write.push_back({"", 100});
    }
};

TEST_F(ExchangeTest, ConsultarSatFrameAndDeliveredReply) {
    fakes.port.reply_with(reply_frame("000123|08000|SAT em opera\xE7\xE3o||"));
    int n = exchange("ConsultarSAT", 123, nullptr, 2000);

    ASSERT_EQ(fakes.port.writes.size(), 1u);
    // Control byte 1, sequence byte 0, two zero bytes, then the length 0x13 = 19 in little-endian
    // order, the 19 payload bytes and the checksum: 8 + 19 + 1 = 28. The size is given because the
    // literal contains zero bytes, and the literal is split because \x00 followed directly by the
    // digits of 000123 would read as one long hex escape.
    const std::string expected(
        "\x01\x00\x00\x00\x13\x00\x00\x00"
        "000123|ConsultarSAT\x58",
        28);
    EXPECT_EQ(fakes.port.writes[0], expected);
    EXPECT_EQ(response(), "000123|08000|SAT em opera\xE7\xE3o||");
    EXPECT_EQ(n, static_cast<int>(response().size()));
    EXPECT_EQ(fakes.port.opened_paths[0], "\\\\.\\COM5");
    EXPECT_FALSE(fakes.port.has_handle());
    EXPECT_FALSE(library->link.is_open());
}

// The four ways an exchange ends.

TEST_F(ExchangeTest, ReplyReceivedResetsRecordAndShowsBothTexts) {
    log_to_memory();
    // An old error is planted first, so the zero code and empty text below show that the exchange
    // cleared it.
    library->last_error.set(1, "old");
    fakes.port.reply_with(reply_frame("000123|08000|ok"));
    EXPECT_EQ(exchange("ConsultarSAT", 123, nullptr, 2000), 15);

    EXPECT_EQ(response(), "000123|08000|ok");
    EXPECT_EQ(library->last_error.code(), 0);
    EXPECT_STREQ(library->last_error.text(), "");
    EXPECT_EQ(log_text(), opened_then({"000123|ConsultarSAT"}));
    EXPECT_EQ(fakes.debugger.text,
              "req -> 000123|ConsultarSAT\nret <- 000123|08000|ok\n" + kRule + "\n");
    EXPECT_EQ(fakes.port.closes, 1);
}

TEST_F(ExchangeTest, PortFailureForm) {
    log_to_memory();
    fakes.port.fail_open = true;
    // Filling the area with x shows that the message is terminated as well as written, since an
    // unterminated one would run on into the x's.
    std::memset(library->response, 'x', 64);
    EXPECT_EQ(exchange("ConsultarSAT", 123, nullptr, 2000), 0);

    // This form has no session number or 9999 in front, unlike the write failure and the timeout.
    EXPECT_EQ(response(), "Erro ao tentar abrir a porta");
    // The opener's code 1 does not survive the exchange.
    EXPECT_EQ(library->last_error.code(), 0);
    EXPECT_STREQ(library->last_error.text(), "");
    EXPECT_EQ(log_text(), opened_then({"Motivo: No such file or directory (2)",
                                       "Erro ao tentar abrir a porta"}));
    EXPECT_TRUE(fakes.port.writes.empty());
    // A failed open uses up no sequence number, which SequenceByteWrapsAndSkipsFailedOpens checks
    // in the middle of a run.
    EXPECT_EQ(library->engine.next_sequence(), 0);
    EXPECT_FALSE(library->link.is_open());
}

TEST_F(ExchangeTest, WriteFailureFormKeepsCode32769) {
    log_to_memory();
    fakes.port.fail_write = true;
    // The reply is queued although it must not be fetched: after a failed write the exchange goes
    // on to close the port, and reads_after_write stays 0.
    fakes.port.reply_with(reply_frame("000123|08000|ok"));
    EXPECT_EQ(exchange("ConsultarSAT", 123, nullptr, 2000), 0);

    const std::string form = "000123|9999|Erro ao tentar abrir a porta de comunicacao!!";
    EXPECT_EQ(response(), form);
    // Of the four endings, this is the only one that leaves a code in last_error for the caller.
    EXPECT_EQ(library->last_error.code(), 32769);
    EXPECT_STREQ(library->last_error.text(), "Erro ao tentar abrir a porta de comunicacao!!");
    EXPECT_EQ(log_text(), opened_then({"000123|ConsultarSAT", "WriteFile Failed!!\r\n",
                                       "Motivo: Input/output error (5)", form}));
    EXPECT_EQ(fakes.port.reads_after_write, 0);
    EXPECT_EQ(fakes.port.closes, 1);
    EXPECT_FALSE(library->link.is_open());
}

TEST_F(ExchangeTest, TimeoutForm) {
    log_to_memory();
    library->last_error.set(1, "old");
    EXPECT_EQ(exchange("ConsultarSAT", 123, nullptr, 2000), 0);

    EXPECT_EQ(response(), "000123|9999|" + kTimeout);
    EXPECT_EQ(library->last_error.code(), 0);
    EXPECT_STREQ(library->last_error.text(), "");
    EXPECT_EQ(log_text(), opened_then({"000123|ConsultarSAT", "Request timed out!\r\n"}));
    EXPECT_EQ(fakes.debugger.text, "req -> 000123|ConsultarSAT\n");
    EXPECT_EQ(fakes.port.closes, 1);
}

// The limit is in milliseconds from the write: a silent line is polled (100 ms a
// read) until all of it has passed, and a reply arriving within it is taken.
struct LimitCase {
    int32_t limit_ms;
    int reads_after_write;
    friend void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.limit_ms << " ms"; }
};

class TimeLimit : public ExchangeTest, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(TimeLimit, SilentLinePolledUntilTheWholeLimitHasPassed) {
    const int64_t started = fakes.clock.monotonic;
    EXPECT_EQ(exchange("ConsultarSAT", 1, nullptr, GetParam().limit_ms), 0);
    EXPECT_EQ(response(), "000001|9999|" + kTimeout);
    EXPECT_EQ(fakes.port.reads_after_write, GetParam().reads_after_write);
    // The drain's silent read came first.
    EXPECT_GE(fakes.clock.monotonic - started - 100, GetParam().limit_ms);
}

// Each silent read takes 100 ms, so the count is the limit divided by 100 and rounded up: after
// nine reads 900 ms have passed, short of 999, and the tenth ends at 1000. A limit of zero or less
// has passed already, so the request is sent and nothing is read.
INSTANTIATE_TEST_SUITE_P(Limits, TimeLimit,
                         ::testing::Values(LimitCase{-5000, 0}, LimitCase{0, 0},
                                           LimitCase{999, 10}, LimitCase{1000, 10},
                                           LimitCase{1999, 20}, LimitCase{2000, 20}));

TEST_F(ExchangeTest, AReplyJustInsideTheLimitIsTakenWhateverTheCalendarSecond) {
    // A device answering in 1.5 s or 1.99 s against 2 s, with the calendar at any
    // point of its second.
    for (int64_t answer_ms : {1500, 1990}) {
        for (int64_t phase : {0, 400, 999}) {
            SCOPED_TRACE(std::to_string(answer_ms) + " ms, calendar at ." + std::to_string(phase));
            // Dividing and multiplying by 1000 goes back to the start of the calendar second, and
            // the phase is added to that. Counted in calendar seconds, a call starting at .999
            // would lose almost a second of its limit; this loop rules that out.
            fakes.clock.ms = fakes.clock.ms / 1000 * 1000 + phase;
            // The empty read lets answer_ms pass, then the frame comes at once: 1990 ms is still
            // 10 ms inside the limit.
            fakes.port.reply_with("", answer_ms);
            fakes.port.reply_with(reply_frame("000001|08000|ok"), 0);
            EXPECT_EQ(exchange("ConsultarSAT", 1, nullptr, 2000), 15);
        }
    }
    // Under a second is a limit too.
    fakes.port.reply_with(reply_frame("000001|08000|ok"), 0);
    EXPECT_EQ(exchange("ConsultarSAT", 1, nullptr, 999), 15);
}

TEST_F(ExchangeTest, OneSecondLimitTakesAReplyWithinIt) {
    silent_reads(8);  // with the drain's read: 900 ms of silence
    fakes.port.reply_with(reply_frame("000001|08000|ok"), 50);
    EXPECT_EQ(exchange("ConsultarSAT", 1, nullptr, 1999), 15);
    EXPECT_EQ(response(), "000001|08000|ok");
}

TEST_F(ExchangeTest, StillSendingWhenTheLimitPassesIsDelivered) {
    // Four pieces 400 ms apart: the last one arrives 1.6 s in, past a 1 s limit.
    std::string frame = reply_frame("000001|08000|" + std::string(40, 'z'));
    // The frame is 13 + 53 + 1 = 67 bytes, cut into 15, 15, 15, 15 and 7, so at 400 ms each the
    // last piece comes 2000 ms after the write. When the 1000 ms limit passes only two pieces are
    // in; the exchange goes on reading because the reply has started.
    for (size_t at = 0; at < frame.size(); at += 15)
        fakes.port.reply_with(frame.substr(at, 15), 400);
    EXPECT_GT(exchange("ConsultarSAT", 1, nullptr, 1000), 0);
    EXPECT_EQ(response(), "000001|08000|" + std::string(40, 'z'));
}

TEST_F(ExchangeTest, StopsBeforeTheChecksumByteIsATimeout) {
    std::string frame = reply_frame("000001|08000|ok");
    fakes.port.reply_with(frame.substr(0, frame.size() - 1));
    EXPECT_EQ(exchange("ConsultarSAT", 1, nullptr, 2000), 0);
    EXPECT_EQ(response(), "000001|9999|" + kTimeout);
}

TEST_F(ExchangeTest, DeclaredLengthZeroEndsTheWaitAsATimeout) {
    fakes.port.reply_with(reply_frame(""));
    // A frame without payload is complete at its 14 framing bytes, so the call ends long before
    // the 10 seconds are up, but with no text to deliver it takes the timeout form.
    EXPECT_EQ(exchange("ConsultarSAT", 1, nullptr, 10000), 0);
    EXPECT_EQ(response(), "000001|9999|" + kTimeout);
    EXPECT_EQ(fakes.port.reads_after_write, 1);  // the wait ended at 14 bytes
}

TEST_F(ExchangeTest, ShortAckNeverCompletes) {
    // Ten bytes fall short of the 14 that the smallest frame needs, so the wait goes on through
    // 3000 / 100 = 30 silent reads.
    fakes.port.reply_with(std::string("\x06\x00\x00\x00\x00\x00\x00\x00\x00\x00", 10));
    EXPECT_EQ(exchange("ConsultarSAT", 1, nullptr, 3000), 0);
    EXPECT_EQ(response(), "000001|9999|" + kTimeout);
    EXPECT_GE(fakes.port.reads_after_write, 30);  // waited out the whole limit
}

TEST_F(ExchangeTest, SynFrameCountsAsReceivedWithEmptyText) {
    log_to_memory();
    library->last_error.set(1, "old");
    std::string frame = reply_frame("abcdef", 22);
    ASSERT_EQ(frame.size(), 20u);
    fakes.port.reply_with(frame);
    // The return value is the length of the text, so 0 here does not mean failure: the timeout
    // entry is missing from the log and the old error is cleared.
    EXPECT_EQ(exchange("ConsultarSAT", 1, nullptr, 2000), 0);
    EXPECT_EQ(response(), "");
    EXPECT_EQ(library->last_error.code(), 0);
    EXPECT_EQ(log_text().find("Request timed out!"), std::string::npos);
    EXPECT_TRUE(fakes.console.text.empty());
}

TEST_F(ExchangeTest, UnknownControlByteIsReportedOnStandardOutput) {
    // Control byte 99 also ends the call with an empty text; the difference from 22 is the message
    // on the console, which ends with the byte in decimal.
    fakes.port.reply_with(reply_frame("abc", 99));
    EXPECT_EQ(exchange("ConsultarSAT", 1, nullptr, 2000), 0);
    EXPECT_EQ(response(), "");
    EXPECT_EQ(fakes.console.text, "Codigo Controle n\xE3o reconhecido 99");
}

TEST_F(ExchangeTest, BytesAfterTheFrameAreNotPartOfTheText) {
    // The length field decides where the text ends, not the number of bytes in the read: 15 are
    // delivered though eight more came along.
    fakes.port.reply_with(reply_frame("000001|08000|ok") + "TRAILING");
    EXPECT_EQ(exchange("ConsultarSAT", 1, nullptr, 2000), 15);
    EXPECT_EQ(response(), "000001|08000|ok");
}

TEST_F(ExchangeTest, StaleBytesAreDrainedBeforeTheWrite) {
    fakes.port.before_write = {{"stale reply", 20}, {"more", 20}};
    fakes.port.reply_with(reply_frame("000001|08000|ok"));
    EXPECT_EQ(exchange("ConsultarSAT", 1, nullptr, 2000), 15);
    EXPECT_EQ(response(), "000001|08000|ok");
    EXPECT_TRUE(fakes.port.before_write.empty());
}

TEST_F(ExchangeTest, BabblingDeviceCannotHoldTheDrain) {
    // Ten reads of 1,000,000 bytes are on offer. After two of them 2,000,000 bytes are still below
    // 2,097,152, and the third goes past it, so the drain is bounded by volume even though the
    // line never falls silent.
    for (int i = 0; i < 10; ++i) fakes.port.before_write.push_back({std::string(1000000, 'b'), 10});
    fakes.port.reply_with(reply_frame("000001|08000|ok"));
    EXPECT_EQ(exchange("ConsultarSAT", 1, nullptr, 2000), 15);
    // Three reads pass 2 MiB of discarded bytes; then the request goes out.
    EXPECT_EQ(fakes.port.reads - fakes.port.reads_after_write, 3);
    EXPECT_EQ(fakes.port.writes.size(), 1u);
}

TEST_F(ExchangeTest, SequenceByteWrapsAndSkipsFailedOpens) {
    // The limit of 0 makes each call send and return without waiting. The extra failed call after
    // round 100 uses no number, so write 101 still carries 101; write 256 is the first that does
    // not fit in one byte and wraps to 0.
    for (int i = 0; i < 257; ++i) {
        exchange("ConsultarSAT", 1, nullptr, 0);
        if (i == 100) {
            fakes.port.fail_open = true;
            exchange("ConsultarSAT", 1, nullptr, 0);
            fakes.port.fail_open = false;
        }
    }
    ASSERT_EQ(fakes.port.writes.size(), 257u);
    EXPECT_EQ(static_cast<uint8_t>(fakes.port.writes[0][1]), 0);
    EXPECT_EQ(static_cast<uint8_t>(fakes.port.writes[101][1]), 101);
    EXPECT_EQ(static_cast<uint8_t>(fakes.port.writes[255][1]), 255);
    EXPECT_EQ(static_cast<uint8_t>(fakes.port.writes[256][1]), 0);
}

struct RequestCase {
    int32_t session;
    const char* wire;
    const char* parameters;
    const char* text;    friend void PrintTo(const RequestCase& c, std::ostream* os) { *os << c.text; }
};

class RequestText : public ExchangeTest, public ::testing::WithParamInterface<RequestCase> {};

TEST_P(RequestText, ComposedAndFramed) {
    const RequestCase& c = GetParam();
    exchange(c.wire, c.session, c.parameters, 0);
    ASSERT_EQ(fakes.port.writes.size(), 1u);
    EXPECT_EQ(written_payload(), c.text);
    EXPECT_EQ(read_le32(reinterpret_cast<const uint8_t*>(fakes.port.writes[0].data()) + 4),
              std::strlen(c.text));
}

// The session is padded with zeros to six characters, the sign included, so -5 becomes -00005;
// longer numbers are kept whole. Null parameters add nothing after the command, while an empty
// string still adds the separator.
INSTANTIATE_TEST_SUITE_P(
    Texts, RequestText,
    ::testing::Values(RequestCase{123, "ConsultarSAT", nullptr, "000123|ConsultarSAT"},
                      RequestCase{1234567, "ConsultarSAT", nullptr, "1234567|ConsultarSAT"},
                      RequestCase{-5, "ConsultarSAT", nullptr, "-00005|ConsultarSAT"},
                      RequestCase{INT_MIN, "ConsultarSAT", nullptr, "-2147483648|ConsultarSAT"},
                      RequestCase{42, "BloquearSAT", "12345678", "000042|BloquearSAT|12345678"},
                      RequestCase{42, "BloquearSAT", "", "000042|BloquearSAT|"}));

TEST_F(ExchangeTest, BinaryModeCarriesZeroBytesButLogsUpToTheFirst) {
    log_to_memory();
    const char block[] = {'a', 'b', '\0', 'c', 'd'};
    library->engine.ExchangeCommand("EnviarDadosVenda", 1, RequestParameters::binary(block, 5),
                                    library->response_area(), 0);

    // The size 29 counts 6 + 1 + 16 + 1 + 5 characters. Without it the expected string would end
    // at the zero byte and leave out c and d.
    EXPECT_EQ(written_payload(), std::string("000001|EnviarDadosVenda|ab\0cd", 29));
    EXPECT_EQ(log_text(), opened_then({"000001|EnviarDadosVenda|ab", "Request timed out!\r\n"}));
    EXPECT_EQ(fakes.debugger.text, "req -> 000001|EnviarDadosVenda|ab\n");
}

TEST_F(ExchangeTest, DisplayParametersMaskTheLogAndDebuggerOnly) {
    log_to_memory();
    // The last argument stands in for the parameters where the request is shown; the frame still
    // carries the real ones.
    library->engine.ExchangeCommand("AtivarSAT", 1, RequestParameters::text("secret|x"),
                                    library->response_area(), 0, "******|x");
    EXPECT_EQ(written_payload(), "000001|AtivarSAT|secret|x");
    EXPECT_EQ(log_text().find("secret"), std::string::npos);
    EXPECT_NE(log_text().find("000001|AtivarSAT|******|x"), std::string::npos);
    EXPECT_EQ(fakes.debugger.text, "req -> 000001|AtivarSAT|******|x\n");
}

TEST_F(ExchangeTest, LargestRequestFitsTheFrameBuffer) {
    // "000001|X|" is 9 bytes; the rest fills the payload to its limit.
    std::vector<char> block(kMaxRequestPayload - 9, 'p');
    library->engine.ExchangeCommand("X", 1, RequestParameters::binary(block.data(), block.size()),
                                    library->response_area(), 0);
    ASSERT_EQ(fakes.port.writes.size(), 1u);
    EXPECT_EQ(fakes.port.writes[0].size(), kFrameBufferSize);
}

TEST_F(ExchangeTest, OversizedRequestIsNotSent) {
    log_to_memory();
    std::vector<char> block(kMaxRequestPayload - 8, 'p');  // one byte too many
    EXPECT_EQ(library->engine.ExchangeCommand(
                  "X", 7, RequestParameters::binary(block.data(), block.size()),
                  library->response_area(), 2000),
              0);
    // INT_MAX declared over a small block: refused before a byte of it is read.
    EXPECT_EQ(library->engine.ExchangeCommand("X", 7, RequestParameters::binary(block.data(), INT_MAX),
                                              library->response_area(), 2000),
              0);

    EXPECT_TRUE(fakes.port.writes.empty());
    EXPECT_EQ(response().rfind("000007|9999|", 0), 0u);
    EXPECT_GT(response().size(), 12u);  // a message follows
    EXPECT_NE(log_text().find(response()), std::string::npos);
    // Each refused call still closes the port once, yet uses up no sequence number.
    EXPECT_EQ(fakes.port.closes, 2);
    EXPECT_FALSE(library->link.is_open());
    EXPECT_EQ(library->engine.next_sequence(), 0);
    EXPECT_EQ(library->last_error.code(), 0);
}

TEST_F(ExchangeTest, ReplyLargerThanTheBufferStopsOnceFullAndLate) {
    log_to_memory();
    // A frame declaring 3,000,000 payload bytes, in 1,000,000-byte reads: three
    // quick ones fill the buffer, then the device keeps sending past the limit.
    std::string first = reply_frame(std::string(), 1, 3000000).substr(0, kReplyHeaderSize);
    // The first read is padded to 1,000,000 bytes, so the three quick reads bring 3,000,000 by 300
    // ms and overfill the 2,097,152-byte buffer. The slow reads end at 800 and 1300 ms; the second
    // of them is past the 1000 ms limit, which leaves three of the five untaken.
    first += std::string(1000000 - first.size(), 'y');
    fakes.port.reply_with(first, 100);
    for (int i = 0; i < 2; ++i) fakes.port.reply_with(std::string(1000000, 'y'), 100);
    for (int i = 0; i < 5; ++i) fakes.port.reply_with(std::string(1000000, 'y'), 500);

    EXPECT_EQ(exchange("ConsultarSAT", 1, nullptr, 1000), 0);
    EXPECT_EQ(response(),
              "000001|9999|Resposta do SAT de 3000014 bytes excede o buffer de recep\xE7\xE3o de "
              "2097152 bytes");
    // Stopped by the first read after the limit: three reads never taken.
    EXPECT_EQ(fakes.port.after_write.size(), 3u);
    // Five reads were taken, 5,000,000 bytes in all; less the 2,097,152 that fit, that makes the
    // 2,902,848 named here.
    EXPECT_NE(log_text().find("Resposta maior que o buffer de recep\xE7\xE3o: 2902848 bytes"),
              std::string::npos);
    EXPECT_NE(log_text().find("Request timed out!"), std::string::npos);
}

TEST_F(ExchangeTest, FrameTooLargeForTheBufferIsNotWaitedForPastTheLimit) {
    // The declared length can never fit: a slow drip of it ends at the limit.
    fakes.port.reply_with(reply_frame(std::string(), 1, 3000000).substr(0, kReplyHeaderSize));
    // Unlike a reply that fits, this one gets no time beyond the limit for having started. At 400
    // ms a read, five of the fifty drips use up the 2000 ms, so at least 45 remain.
    for (int i = 0; i < 50; ++i) fakes.port.reply_with("drip", 400);
    EXPECT_EQ(exchange("ConsultarSAT", 1, nullptr, 2000), 0);
    EXPECT_EQ(response(),
              "000001|9999|Resposta do SAT de 3000014 bytes excede o buffer de recep\xE7\xE3o de "
              "2097152 bytes");
    EXPECT_GE(fakes.port.after_write.size(), 45u);
}

TEST_F(ExchangeTest, LargestReplyFillsTheBufferExactly) {
    // 2,097,138 payload bytes make a frame of exactly the reply buffer's size.
    const std::string payload(kReplyBufferSize - kReplyFramingSize, 'r');
    fakes.port.reply_with(reply_frame(payload), 100);
    EXPECT_EQ(exchange("ConsultarSAT", 1, nullptr, 2000), static_cast<int>(payload.size()));
    EXPECT_EQ(std::strlen(library->response), payload.size());

    // One byte more can never complete, and the response says why.
    fakes.port.reply_with(reply_frame(payload + "r"), 100);
    EXPECT_EQ(exchange("ConsultarSAT", 1, nullptr, 2000), 0);
    EXPECT_EQ(response(),
              "000001|9999|Resposta do SAT de 2097153 bytes excede o buffer de recep\xE7\xE3o de "
              "2097152 bytes");
}

TEST_F(ExchangeTest, LineChecksFailWithoutStoppingTheExchange) {
    log_to_memory();
    fakes.port.fail_purge = fakes.port.fail_flush = fakes.port.fail_modem = true;
    fakes.port.reply_with(reply_frame("000001|08000|ok"));
    // The purge and flush failures are logged once before the request and again after it, the
    // modem failure only after it. Each adds an entry, and the reply is still delivered in full.
    EXPECT_EQ(exchange("ConsultarSAT", 1, nullptr, 2000), 15);
    EXPECT_EQ(log_text(), logged({"porta: ", "\\\\.\\COM5", "\r\n", "PurgeComm Error",
                                  "FlushFileBuffers Error", "000001|ConsultarSAT",
                                  "PurgeComm Error", "FlushFileBuffers Error",
                                  "GetCommModemStatus() Failed!\r\n"}));
}

TEST_F(ExchangeTest, ModemLinesShownOnTheDebugger) {
    fakes.port.modem_bits = kModemCtsOn | kModemDsrOn;
    // The modem lines appear after the request text even with a limit of 0, so they are read
    // whether or not the call waits for a reply.
    exchange("ConsultarSAT", 1, nullptr, 0);
    EXPECT_EQ(fakes.debugger.text, "req -> 000001|ConsultarSAT\nCTS_ON\r\nDSR_ON\r\n");
}

TEST(ExchangeWithoutBuffers, RefusesWithoutTouchingThePort) {
    // The test builds its own Library because the fixture hands over a loaded one.
    FakePlatform fakes;
    Library library(fakes.platform());  // never loaded: no working buffers
    library.link.select_port_number(5);
    library.last_error.set(1, "old");
    EXPECT_EQ(library.engine.ExchangeCommand("ConsultarSAT", 7, RequestParameters::none(),
                                             library.response_area(), 2000),
              0);
    EXPECT_EQ(std::string(library.response).rfind("000007|9999|Mem\xF3ria insuficiente", 0), 0u);
    EXPECT_EQ(fakes.port.opens, 0);
    EXPECT_EQ(library.engine.next_sequence(), 0);
    EXPECT_EQ(library.last_error.code(), 0);
}

}  // namespace
}  // namespace torvex::testing
