// SPDX-License-Identifier: MIT
// A device that resets, a noisy line, a damaged frame, a device unplugged
// mid-call: only a frame whose checksum verifies is delivered, wherever it
// begins, and no call outlasts twice its limit plus 2 s.
#include <ostream>
#include <string>
#include <vector>

#include "fakes/log_entries.h"
#include "library_fixture.h"
#include "platform/win32/device_removal.h"

namespace torvex::testing {
namespace {

const std::string kTimeout = "Timeout de comunica\xE7\xE3o";
const std::string kDamaged = "Resposta do SAT com soma de verifica\xE7\xE3o inv\xE1lida";
const std::string kOwnReply = "000042|08000|SAT em opera\xE7\xE3o||";
const std::string kGone = "Dispositivo desconectado durante a comunica\xE7\xE3o";

// Bytes of a device restarting: its boot banner, no frame in it.
std::string noise(size_t n) {
    const std::string banner = "~SAT boot 2.1 reset\r\n\xFF\xFE";
    std::string out;
    while (out.size() < n) out += banner;
    return out.substr(0, n);
}

class DamagedReplyTest : public LoggedExchangeTest {
protected:
    bool logged_entry(const std::string& entry) {
        for (const std::string& e : entries())
            if (e == entry) return true;
        return false;
    }
    int64_t timed_exchange(const char* wire, int32_t session, int32_t limit_ms) {
        const int64_t started = fakes.clock.monotonic;
        exchange(wire, session, nullptr, limit_ms);
        return fakes.clock.monotonic - started;
    }
};

struct StrayCase {
    const char* name;
    std::string before;
    bool own_read;  // the stray bytes come in a read of their own
    friend void PrintTo(const StrayCase& c, std::ostream* os) { *os << c.name; }
};

class StrayBytes : public DamagedReplyTest, public ::testing::WithParamInterface<StrayCase> {};

TEST_P(StrayBytes, AreDroppedAndTheReplyBehindThemDelivered) {
    const StrayCase& c = GetParam();
    if (c.own_read) {
        fakes.port.reply_with(c.before);
        fakes.port.reply_with(reply_frame(kOwnReply));
    } else {
        fakes.port.reply_with(c.before + reply_frame(kOwnReply));
    }
    EXPECT_EQ(exchange("ConsultarSAT", 42, nullptr, 2000), static_cast<int>(kOwnReply.size()));
    EXPECT_EQ(response(), kOwnReply);
    EXPECT_EQ(library->last_error.code(), 0);
    EXPECT_TRUE(logged_entry(std::to_string(c.before.size()) + " bytes antes da resposta descartados"))
        << log_text();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StrayBytes,
    ::testing::Values(
        StrayCase{"one_byte", noise(1), false}, StrayCase{"three_bytes", noise(3), false},
        StrayCase{"twelve_bytes", noise(12), false}, StrayCase{"forty_bytes", noise(40), true},
        StrayCase{"five_thousand_bytes", noise(5000), false},
        StrayCase{"zeros_in_their_own_read", std::string(20, '\0'), true},
        StrayCase{"zeros_and_the_reply_in_one_read", std::string(28, '\0'), false},
        // An earlier frame cut short by the reset: its header promises more.
        StrayCase{"a_frame_cut_short", reply_frame("000041|" + std::string(300, 'x')).substr(0, 60),
                  true},
        // A damaged frame, then the device's own repeat of it.
        StrayCase{"a_damaged_frame_then_a_good_one",
                  reply_frame(kOwnReply, 1, UINT32_MAX, 1), false}),
    [](const ::testing::TestParamInfo<StrayCase>& info) { return info.param.name; });

TEST_F(DamagedReplyTest, OnlyBytesBeforeTheFrameAreCountedAsStray) {
    // A reply set aside for another session is logged as such, not as stray bytes.
    fakes.port.reply_with(noise(5) + reply_frame("000041|08000|x") + noise(7) +
                          reply_frame(kOwnReply));
    EXPECT_EQ(exchange("ConsultarSAT", 42, nullptr, 2000), static_cast<int>(kOwnReply.size()));
    EXPECT_TRUE(logged_entry("12 bytes antes da resposta descartados")) << log_text();
    EXPECT_TRUE(logged_entry("Resposta de outra sess\xE3o descartada (sess\xE3o 41): 000041|08000|x"));
}

TEST_F(DamagedReplyTest, AFrameInsideALongerReplyIsPartOfIt) {
    // A reply carrying a whole frame of another session in its payload (binary
    // data can), arriving in small reads: the inner frame is complete first.
    const std::string payload = "000042|06000|" + reply_frame("000041|x") + "|";
    const std::string frame = reply_frame(payload);
    for (size_t at = 0; at < frame.size(); at += 4) fakes.port.reply_with(frame.substr(at, 4), 10);
    EXPECT_EQ(exchange("ConsultarSAT", 42, nullptr, 2000), static_cast<int>(payload.size()));
    EXPECT_EQ(std::string(library->response, payload.size()), payload);
    EXPECT_EQ(log_text().find("Resposta de outra sess\xE3o"), std::string::npos);
}

// How a reply can come back damaged, and the frame as the device sent it.
struct DamageCase {
    const char* name;
    std::string frame;
    std::string shown;  // the text the log entry ends with
    friend void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.name; }
};

std::string with_byte(std::string frame, size_t at, char byte) {
    frame[at] = byte;
    return frame;
}

const std::string kGood = reply_frame(kOwnReply);
const std::string kLong = "000042|07000|Cancelamento|" + std::string(200, 'Q') + "|";

class DamagedFrame : public DamagedReplyTest, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(DamagedFrame, EndsTheCallAtOnceWithItsOwnFailureForm) {
    const DamageCase& c = GetParam();
    fakes.port.reply_with(c.frame);
    library->last_error.set(5, "old");
    const int64_t took = timed_exchange("ConsultarSAT", 42, 2000);
    EXPECT_EQ(response(), "000042|9999|" + kDamaged);
    EXPECT_EQ(library->last_error.code(), 0);
    EXPECT_STREQ(library->last_error.text(), "");
    EXPECT_LT(took, 1000);  // not waited out
    const std::vector<std::string> logged = entries();
    const std::string prefix = "Soma de verifica\xE7\xE3o da resposta n\xE3o confere (esperada 0x";
    bool found = false;
    for (const std::string& e : logged)
        if (e.rfind(prefix, 0) == 0) {
            found = true;
            EXPECT_EQ(e.substr(e.size() - c.shown.size()), c.shown) << e;
        }
    EXPECT_TRUE(found) << log_text();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedFrame,
    ::testing::Values(
        // 08000 with one bit flipped reads 09000.
        DamageCase{"a_bit_flipped", with_byte(kGood, 13 + 8, '9'),
                   "000042|09000|SAT em opera\xE7\xE3o||"},
        DamageCase{"a_separator_damaged", with_byte(kGood, 13 + 12, '!'),
                   "000042|08000!SAT em opera\xE7\xE3o||"},
        DamageCase{"the_checksum_byte_off", reply_frame(kOwnReply, 1, UINT32_MAX, 1), kOwnReply},
        // The length field 100 bytes short: the frame ends inside the payload.
        DamageCase{"the_length_field_short",
                   reply_frame(kLong, 1, static_cast<uint32_t>(kLong.size() - 100)),
                   kLong.substr(0, kLong.size() - 100)}),
    [](const ::testing::TestParamInfo<DamageCase>& info) { return info.param.name; });

TEST_F(DamagedReplyTest, ADeviceThatFormsTheChecksumOtherwiseCanBeTrustedInTheIni) {
    fakes.files.files["sattavio.ini"] = "[SAT]\r\nConfereSomaResposta = 0\r\n";
    fakes.port.reply_with(reply_frame(kOwnReply, 1, UINT32_MAX, 3));
    EXPECT_EQ(exchange("ConsultarSAT", 42, nullptr, 2000), static_cast<int>(kOwnReply.size()));
    EXPECT_EQ(response(), kOwnReply);
    bool logged_mismatch = false;
    for (const std::string& e : entries())
        logged_mismatch |= e.find("Soma de verifica\xE7\xE3o da resposta n\xE3o confere") == 0;
    EXPECT_TRUE(logged_mismatch);
}

TEST_F(DamagedReplyTest, FramesOfOtherControlBytesAtTheStartAreTakenWhenTheyVerify) {
    fakes.port.reply_with(reply_frame("abcdef", 22));
    EXPECT_EQ(exchange("ConsultarSAT", 42, nullptr, 2000), 0);
    EXPECT_EQ(response(), "");
    EXPECT_EQ(log_text().find("Request timed out!"), std::string::npos);

    fakes.port.reply_with(reply_frame("abcdef", 22, UINT32_MAX, 1));
    EXPECT_EQ(exchange("ConsultarSAT", 42, nullptr, 2000), 0);
    EXPECT_EQ(response(), "000042|9999|" + kDamaged);
}

TEST_F(DamagedReplyTest, ADeviceThatGoesAwayEndsTheCallAtOnce) {
    // Mid-reply, for a command with a five-minute limit: the request was out, so
    // the sale may have been made (the time-out form).  Gone before the write:
    // exchange_write_bound_test.cpp.
    const std::string frame = reply_frame("000042|04000|Ativado corretamente|");
    fakes.port.unplug_after(frame.substr(0, 20));
    EXPECT_LT(timed_exchange("AtivarSAT", 42, 300000), 1000);
    EXPECT_EQ(response(), "000042|9999|" + kTimeout);
    EXPECT_EQ(library->last_error.code(), 0);
    EXPECT_FALSE(fakes.port.has_handle());
    EXPECT_TRUE(logged_entry(kGone)) << log_text();
    EXPECT_TRUE(logged_entry("Request timed out!\r\n"));
}

TEST(DeviceRemoval, TheWindowsPortsRemovalErrors) {
    // ERROR_ACCESS_DENIED, ERROR_BAD_COMMAND, ERROR_GEN_FAILURE,
    // ERROR_OPERATION_ABORTED, ERROR_DEVICE_NOT_CONNECTED, ERROR_DEVICE_REMOVED ...
    for (uint32_t code : {5u, 6u, 22u, 31u, 433u, 995u, 1167u, 1617u})
        EXPECT_TRUE(is_device_removal_error(code)) << code;
    // ... but not a time-out, an overrun or a parity error (ERROR_IO_DEVICE).
    for (uint32_t code : {0u, 121u, 1117u, 1460u, 997u}) EXPECT_FALSE(is_device_removal_error(code)) << code;
}

// A device that declares the largest frame the buffer holds and then drips: the
// call ends at twice its limit plus 2 s, with the entry saying how far it got.
struct BoundCase {
    const char* wire;
    int32_t limit_ms;
    friend void PrintTo(const BoundCase& c, std::ostream* os) { *os << c.wire; }
};

class Bound : public DamagedReplyTest, public ::testing::WithParamInterface<BoundCase> {};

TEST_P(Bound, NoCallOutlastsTwiceItsLimitPlusTwoSeconds) {
    const BoundCase& c = GetParam();
    const std::string header = reply_frame(std::string(kReplyBufferSize - kReplyFramingSize, 'z'))
                                   .substr(0, kReplyHeaderSize);
    fakes.port.reply_with(header, 40);
    for (int i = 0; i < 20000; ++i) fakes.port.reply_with("zz", 80);
    const int64_t took = timed_exchange(c.wire, 42, c.limit_ms);
    EXPECT_EQ(response(), "000042|9999|" + kTimeout);
    // The drain's 100 ms read counts; one read of 80 ms may cross the end.
    EXPECT_GE(took, 2 * c.limit_ms + 2000);
    EXPECT_LE(took, 2 * c.limit_ms + 2000 + 80);
    bool cut = false;
    for (const std::string& e : entries())
        cut |= e.find(" de 2097152 bytes recebidos") != std::string::npos &&
               e.rfind("Resposta n\xE3o conclu\xED" "da no prazo: ", 0) == 0;
    EXPECT_TRUE(cut) << log_text();
}

INSTANTIATE_TEST_SUITE_P(Limits, Bound,
                         ::testing::Values(BoundCase{"ConsultarSAT", 2000},
                                           BoundCase{"EnviarDadosVenda", 8000}));

}  // namespace
}  // namespace torvex::testing
