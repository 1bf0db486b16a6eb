// SPDX-License-Identifier: MIT
// A device that answers late or never stops: a reply to another session is set
// aside and never delivered, and no wait outlasts its bound.
#include <string>
#include <vector>

#include <cstdio>
#include <ostream>

#include "commands/command_runner.h"
#include "fakes/log_entries.h"
#include "library_fixture.h"

namespace torvex::testing {
namespace {

const std::string kTimeout = "Timeout de comunica\xE7\xE3o";
const std::string kSetAside = "Resposta de outra sess\xE3o descartada (sess\xE3o ";

class LateReplyTest : public LoggedExchangeTest {
protected:
    bool logged_entry(const std::string& entry) {
        return log_text().find(logged({entry})) != std::string::npos;
    }
    static std::string timeout_form(int32_t session) {
        char text[16];
        std::snprintf(text, sizeof text, "%06d", static_cast<int>(session));
        return text + ("|9999|" + kTimeout);
    }
};

TEST_F(LateReplyTest, AnEarlierSessionsReplyIsSetAsideAndTheOwnOneDelivered) {
    // Alone in its read, and followed by the awaited frame in the same read.
    const std::string late = reply_frame("111111|08000|SAT em opera\xE7\xE3o||");
    const std::string own = reply_frame("222222|08000|SAT em opera\xE7\xE3o||");
    for (bool same_read : {false, true}) {
        SCOPED_TRACE(same_read ? "one read" : "two reads");
        if (same_read) {
            fakes.port.reply_with(late + own);
        } else {
            fakes.port.reply_with(late);
            fakes.port.reply_with(own);
        }
        library->last_error.set(1, "old");
        EXPECT_EQ(exchange("ConsultarSAT", 222222, nullptr, 2000), 30);
        EXPECT_EQ(response(), "222222|08000|SAT em opera\xE7\xE3o||");
        EXPECT_EQ(library->last_error.code(), 0);
        EXPECT_TRUE(logged_entry(kSetAside + "111111): 111111|08000|SAT em opera\xE7\xE3o||"))
            << log_text();
        fakes.files.files.clear();
    }
}

TEST_F(LateReplyTest, OnlyTheOtherSessionsReplyArrivingIsATimeout) {
    fakes.port.reply_with(reply_frame("000007|06000|0000|Emitido com sucesso|||CFe+doc|"));
    EXPECT_EQ(exchange("EnviarDadosVenda", 8, "x", 2000), 0);
    EXPECT_EQ(response(), "000008|9999|" + kTimeout);
    EXPECT_EQ(library->last_error.code(), 0);
    EXPECT_STREQ(library->last_error.text(), "");
    EXPECT_TRUE(logged_entry(kSetAside + "7): 000007|06000|0000|Emitido com sucesso|||CFe+doc|"));
    EXPECT_TRUE(logged_entry("Request timed out!\r\n"));
}

// Whether a reply's first field names this request's session.
struct FirstFieldCase {
    const char* name;
    int32_t session;
    std::string payload;
    bool delivered;
    friend void PrintTo(const FirstFieldCase& c, std::ostream* os) { *os << c.payload; }
};

class FirstField : public LateReplyTest, public ::testing::WithParamInterface<FirstFieldCase> {};

TEST_P(FirstField, DecidesWhetherTheReplyAnswers) {
    const FirstFieldCase& c = GetParam();
    fakes.port.reply_with(reply_frame(c.payload));
    exchange("ConsultarSAT", c.session, nullptr, 2000);
    if (c.delivered) {
        EXPECT_EQ(response(), c.payload);
    } else {
        EXPECT_EQ(response(), timeout_form(c.session));
        EXPECT_NE(log_text().find(kSetAside), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(
    SessionNumbers, FirstField,
    ::testing::Values(
        FirstFieldCase{"same_number_other_zeros", 123, "0000123|08000|ok", true},
        FirstFieldCase{"negative", -5, "-00005|08000|ok", true},
        FirstFieldCase{"whole_payload_a_number", 42, "000042", true},
        FirstFieldCase{"not_a_number", 42, "SAT|08000|ok", true},
        FirstFieldCase{"empty_first_field", 42, "|08000|ok", true},
        FirstFieldCase{"a_lone_minus", 42, "-|08000|ok", true},
        FirstFieldCase{"other_number", 42, "000043|08000|ok", false},
        FirstFieldCase{"other_sign", 5, "-00005|08000|ok", false},
        FirstFieldCase{"beyond_32_bits", 42, "99999999999999999999000042|08000|ok", false}),
    [](const ::testing::TestParamInfo<FirstFieldCase>& info) { return info.param.name; });

TEST_F(LateReplyTest, FramesOtherThanDataAreTakenAsBefore) {
    fakes.port.reply_with(reply_frame("000999|x", 22));
    EXPECT_EQ(exchange("ConsultarSAT", 1, nullptr, 2000), 0);
    EXPECT_EQ(response(), "");
    EXPECT_EQ(log_text().find(kSetAside), std::string::npos);
}

TEST_F(LateReplyTest, SessionLookupAcceptsTheLookedUpSessionsStoredReply) {
    fakes.port.reply_with(reply_frame("000500|06000|0000|Emitido com sucesso|||"));
    run_command(*library, CommandId::ConsultarNumeroSessao, 900,
                {text_argument("c"), number_argument(500)});
    EXPECT_EQ(response(), "000500|06000|0000|Emitido com sucesso|||");
    // Its own session number answers too; any third one does not.
    fakes.port.reply_with(reply_frame("000900|06098|SAT em processamento||"));
    run_command(*library, CommandId::ConsultarNumeroSessao, 900,
                {text_argument("c"), number_argument(500)});
    EXPECT_EQ(response(), "000900|06098|SAT em processamento||");
    fakes.port.reply_with(reply_frame("000501|06000|0000|Emitido com sucesso|||"));
    run_command(*library, CommandId::ConsultarNumeroSessao, 900,
                {text_argument("c"), number_argument(500)});
    EXPECT_EQ(response(), timeout_form(900));
}

// The last fiscal session is answered with the stored reply of the last sale or
// cancellation, which carries that command's session: such a reply answers it
// whatever its session; a late sale in its compressed form, a late refusal or
// any other late reply does not.
TEST_F(LateReplyTest, LastFiscalSessionAcceptsTheStoredSaleOrCancellation) {
    struct Case {
        const char* name;
        std::string payload;
        bool answers;
    } cases[] = {
        {"stored sale", "000500|06000|0000|Emitido|||Zm9v|2026|CFe35|2.00||c2ln", true},
        {"stored cancellation", "000501|07000|0000|Cancelado|||YmFy|2026|CFe35|2.00||c2ln", true},
        {"refused sale", "000502|06010|1999|Erro de valida\xE7\xE3o|||", false},
        {"compressed sale", std::string("000503|06000|0000|Emitido|||\x10\x00\x00\x00x", 32),
         false},
        {"status of another session", "000504|10000|Resposta com Sucesso|||", false},
        {"code not of five digits", "000505|0600|x|||", false},
        {"its own session, any code", "000900|19003|N\xE3o existe sess\xE3o fiscal||", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fakes.port.reply_with(reply_frame(c.payload));
        run_command(*library, CommandId::ConsultarUltimaSessaoFiscal, 900, {text_argument("c")});
        EXPECT_EQ(response(), c.answers ? c.payload.substr(0, c.payload.find('\0'))
                                        : timeout_form(900));
    }
}

// Past the limit, a frame still arriving gets the time its remaining bytes need
// at 115,200 baud and two seconds more, on the monotonic clock.
TEST_F(LateReplyTest, AChatteringDeviceIsCutOffAtTheBound) {
    // A header declaring 10,000 payload bytes, then a byte every 40 ms (two a read).
    std::string header = reply_frame(std::string(10000, 'z')).substr(0, 13);
    fakes.port.reply_with(header, 40);
    for (int i = 0; i < 2000; ++i) fakes.port.reply_with("zz", 80);
    const int64_t started = fakes.clock.monotonic_ms();
    EXPECT_EQ(exchange("ConsultarSAT", 1, nullptr, 2000), 0);
    const int64_t took = fakes.clock.monotonic_ms() - started;

    EXPECT_EQ(response(), "000001|9999|" + kTimeout);
    // The limit passes after 2 s; 10,014 bytes less the ~63 in by then need about
    // 864 ms at line speed, plus the 2 s grace.
    EXPECT_GE(took, 2000 + 2000 + 860);
    EXPECT_LE(took, 2000 + 100 + 2000 + 870 + 100);
    const std::vector<std::string> logged = entries();
    ASSERT_GE(logged.size(), 2u);
    EXPECT_EQ(logged[logged.size() - 1], "Request timed out!\r\n");
    const std::string& cut = logged[logged.size() - 2];
    EXPECT_EQ(cut.rfind("Resposta n\xE3o conclu\xED" "da no prazo: ", 0), 0u) << cut;
    EXPECT_NE(cut.find(" de 10014 bytes recebidos"), std::string::npos) << cut;
}

TEST_F(LateReplyTest, AReplyCompletingWithinTheBoundIsStillDelivered) {
    // 134 bytes in 16-byte pieces 400 ms apart: 3.6 s for a 2 s limit.  At line
    // speed the rest would need about 10 ms; it is whole 1.7 s past the limit,
    // inside the 2 s grace.
    const std::string payload = "000001|08000|" + std::string(107, 'z');
    std::string frame = reply_frame(payload);
    for (size_t at = 0; at < frame.size(); at += 16) fakes.port.reply_with(frame.substr(at, 16), 400);
    EXPECT_GT(exchange("ConsultarSAT", 1, nullptr, 2000), 0);
    EXPECT_EQ(response(), payload);
}

TEST_F(LateReplyTest, TheDrainStopsAfterTwoSecondsOfChatter) {
    for (int i = 0; i < 1000; ++i) fakes.port.before_write.push_back({"x", 40});
    fakes.port.reply_with(reply_frame("000001|08000|ok"));
    const int64_t started = fakes.clock.monotonic_ms();
    EXPECT_EQ(exchange("ConsultarSAT", 1, nullptr, 2000), 15);
    EXPECT_EQ(response(), "000001|08000|ok");
    EXPECT_LE(fakes.clock.monotonic_ms() - started, 2000 + 40 + 100);
}

// A sale that timed out, then the lookup of its session: the late sale frame
// arrives first.  In its compressed form it answers only a sale, so the lookup
// waits for its own answer, the stored sale in plain text.
TEST_F(LateReplyTest, ALateSaleFrameNeverAnswersTheLookupOfItsSession) {
    const std::string compressed =
        "000500|06000|0000|Emitido com sucesso|||" + le32(5) + std::string("x\x9c\x03\x00\x00", 5);
    const std::string stored = "000500|06000|0000|Emitido com sucesso|||Q0ZlMzU=|20260102|CFe35";
    auto lookup = [&] {
        run_command(*library, CommandId::ConsultarNumeroSessao, 900,
                    {text_argument("c"), number_argument(500)});
    };
    fakes.port.reply_with(reply_frame(compressed));
    fakes.port.reply_with(reply_frame(stored));
    lookup();
    EXPECT_EQ(response(), stored);
    EXPECT_NE(log_text().find(kSetAside + "500): 000500|06000|0000|Emitido com sucesso|||\x05"),
              std::string::npos)
        << log_text();

    // Alone, it leaves the lookup timed out rather than answered with no CF-e.
    fakes.port.reply_with(reply_frame(compressed));
    lookup();
    EXPECT_EQ(response(), timeout_form(900));

    // The sale itself takes it: its request is the binary block.
    fakes.port.reply_with(reply_frame(compressed));
    EXPECT_EQ(library->engine.ExchangeCommand("EnviarDadosVenda", 500,
                                              RequestParameters::binary("c|\0\0\0\0", 6),
                                              library->response_area(), 8000),
              static_cast<int>(compressed.size()));
}

// Once the device has echoed the request's sequence byte twice in a row, a frame
// with another one answers only through this request's own session number.
TEST_F(LateReplyTest, WhereTheDeviceEchoesTheSequenceAnEarlierRequestsFrameNeverAnswers) {
    for (int32_t session : {1, 2}) {
        fakes.port.reply_with(reply_frame(std::to_string(session) + "|08000|ok", 1, UINT32_MAX, 0,
                                          library->engine.next_sequence()));
        ASSERT_GT(exchange("ConsultarSAT", session, nullptr, 2000), 0);
    }
    const uint8_t now = library->engine.next_sequence();
    const std::string earlier = "000500|06098|SAT em processamento||";
    const std::string own = "000500|06000|0000|Emitido com sucesso|||Q0ZlMzU=";
    fakes.port.reply_with(reply_frame(earlier, 1, UINT32_MAX, 0, static_cast<uint8_t>(now - 1)));
    fakes.port.reply_with(reply_frame(own, 1, UINT32_MAX, 0, now));
    run_command(*library, CommandId::ConsultarNumeroSessao, 900,
                {text_argument("c"), number_argument(500)});
    EXPECT_EQ(response(), own);
    EXPECT_TRUE(logged_entry(kSetAside + "500): " + earlier));

    // Another port may be another device: not held to it before it echoes too.
    library->link.select_port_number(6);
    fakes.port.reply_with(reply_frame(earlier, 1, UINT32_MAX, 0, static_cast<uint8_t>(now)));
    run_command(*library, CommandId::ConsultarNumeroSessao, 900,
                {text_argument("c"), number_argument(500)});
    EXPECT_EQ(response(), earlier);
    library->link.select_port_number(5);

    // A device that stops echoing is no longer held to it.
    fakes.port.reply_with(reply_frame("000003|08000|ok", 1, UINT32_MAX, 0, 7));
    ASSERT_GT(exchange("ConsultarSAT", 3, nullptr, 2000), 0);
    fakes.port.reply_with(reply_frame(earlier, 1, UINT32_MAX, 0, 7));
    run_command(*library, CommandId::ConsultarNumeroSessao, 900,
                {text_argument("c"), number_argument(500)});
    EXPECT_EQ(response(), earlier);
}

// A late reply of 1.4 MB, then this call's own of 1 MB: more than the buffer
// together.  Reads never ask for more than the room left, and the late frame is
// shifted out before the buffer fills, so no byte of the reply is lost.
TEST_F(LateReplyTest, ALateReplyNeverTakesTheRoomOfTheOwnOne) {
    const std::string late = reply_frame("000007|08000|" + std::string(1'400'000, 'L'));
    const std::string own_payload = "000008|08000|" + std::string(1'000'000, 'O');
    const std::string own = reply_frame(own_payload);
    struct Case {
        const char* name;
        std::vector<std::string> reads;
    } cases[] = {
        {"one run", {late + own}},
        {"each alone", {late, own}},
        {"the own begun with the late", {late + own.substr(0, 300'000), own.substr(300'000)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fakes.files.files.clear();
        for (const std::string& r : c.reads) fakes.port.reply_with(r, 100);
        EXPECT_EQ(exchange("ConsultarSAT", 8, nullptr, 2000), static_cast<int>(own_payload.size()));
        EXPECT_TRUE(response() == own_payload);  // not printed: a megabyte
        EXPECT_EQ(log_text().find("Resposta maior que o buffer"), std::string::npos);
        EXPECT_NE(log_text().find(kSetAside + "7): 000007|08000|LLL"), std::string::npos);
    }
}

// A flood of other sessions' frames: the first logged with its text, the rest
// counted in one entry at the end of the call.
TEST_F(LateReplyTest, AFloodOfOtherSessionsIsLoggedOnce) {
    std::string flood;
    for (int i = 0; i < 200; ++i)
        flood += reply_frame(std::to_string(100000 + i) + "|08000|SAT em opera\xE7\xE3o||");
    const std::string own = "000042|08000|SAT em opera\xE7\xE3o||";
    for (bool answered : {true, false}) {
        SCOPED_TRACE(answered ? "then the own reply" : "alone");
        fakes.files.files.clear();
        for (size_t at = 0; at < flood.size(); at += 1000) fakes.port.reply_with(flood.substr(at, 1000));
        if (answered) fakes.port.reply_with(reply_frame(own));
        exchange("ConsultarSAT", 42, nullptr, 2000);
        EXPECT_EQ(response(), answered ? own : timeout_form(42));
        std::vector<std::string> set_aside, counted;
        for (const std::string& e : entries()) {
            if (e.rfind(kSetAside, 0) == 0) set_aside.push_back(e);
            if (e.find("respostas de outras sess") != std::string::npos) counted.push_back(e);
        }
        ASSERT_EQ(set_aside.size(), 1u);
        EXPECT_EQ(set_aside[0], kSetAside + "100000): 100000|08000|SAT em opera\xE7\xE3o||");
        EXPECT_EQ(counted, std::vector<std::string>{"200 respostas de outras sess\xF5" "es descartadas"});
        if (!answered) {
            EXPECT_EQ(entries().back(), "Request timed out!\r\n");
        }
    }
}

// The scanner takes the bytes of one read a step at a time and looks at the
// clock between steps: a read full of frames cannot keep the call past its bound.
TEST_F(LateReplyTest, ScanningOneHugeReadStopsAtTheBound) {
    std::string flood;
    while (flood.size() < 1'900'000)
        flood += reply_frame(std::to_string(100000 + flood.size() % 900000) + "|08000|x");
    fakes.port.reply_with(flood + reply_frame("000042|08000|ok"), 100);
    fakes.clock.tick_ms = 300;  // every look at the clock: a slow machine
    const int64_t started = fakes.clock.monotonic;
    exchange("ConsultarSAT", 42, nullptr, 1000);
    fakes.clock.tick_ms = 0;
    EXPECT_EQ(response(), timeout_form(42));
    // 2 x 1 s + 2 s, and the steps in between at most one look late.
    EXPECT_LE(fakes.clock.monotonic - started, 4000 + 2 * 300);
}

}  // namespace
}  // namespace torvex::testing
