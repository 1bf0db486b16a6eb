// SPDX-License-Identifier: MIT
// The drain's quiet time before the request: EsperaAntesDoEnvio in sattavio.ini.
#include <ostream>
#include <string>
#include <vector>

#include "library_fixture.h"
#include "support/log_configuration.h"

namespace torvex::testing {
namespace {

struct KeyCase {
    const char* name;
    std::string text;
    int32_t quiet_ms;
    friend void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }
};

class QuietTimeKey : public ::testing::TestWithParam<KeyCase> {};

TEST_P(QuietTimeKey, GivesTheDrainsQuietTime) {
    const std::string& text = GetParam().text;
    EXPECT_EQ(quiet_before_send_ms(text.data(), text.size()), GetParam().quiet_ms);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, QuietTimeKey,
    ::testing::Values(
        KeyCase{"absent", "GeraArqLog=1\r\nNomeArqLog=sat.log\r\n", 100},
        KeyCase{"zero", "EsperaAntesDoEnvio=0\r\n", 0},
        KeyCase{"one_among_others", "GeraArqLog=0\r\n  EsperaAntesDoEnvio = 1\r\nX=2", 1},
        KeyCase{"hundred", "EsperaAntesDoEnvio=100", 100},
        KeyCase{"above_the_range", "EsperaAntesDoEnvio=250\r\n", 100},
        KeyCase{"many_digits", "EsperaAntesDoEnvio=99999999999999999999\r\n", 100},
        KeyCase{"junk", "EsperaAntesDoEnvio=rapido\r\n", 100},
        KeyCase{"digits_then_junk", "EsperaAntesDoEnvio=50ms\r\n", 100},
        KeyCase{"negative", "EsperaAntesDoEnvio=-5\r\n", 100},
        KeyCase{"empty", "EsperaAntesDoEnvio=\r\n", 100},
        KeyCase{"comment", ";EsperaAntesDoEnvio=0\r\n# EsperaAntesDoEnvio=0\r\n", 100},
        KeyCase{"longer_key", "NaoEsperaAntesDoEnvio=0\r\n", 100}),
    [](const auto& info) { return std::string(info.param.name); });

const std::string kOwnReply = "000042|08000|SAT em opera\xE7\xE3o||";

class DrainTest : public LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        library->link.select_port_number(5);
    }
    void ini(const std::string& text) { fakes.files.files["sattavio.ini"] = text; }
    // The fake clock's milliseconds of one ConsultarSAT whose reply takes 5 ms.
    int64_t timed_exchange() {
        fakes.port.reply_with(reply_frame(kOwnReply), 5);
        const int64_t before = fakes.clock.monotonic;
        exchange("ConsultarSAT", 42, nullptr, 2000);
        EXPECT_EQ(response(), kOwnReply);
        return fakes.clock.monotonic - before;
    }
    // The waits of the reads before the request went out.
    std::vector<int32_t> drain_waits() const {
        const size_t n = fakes.port.read_waits.size() - fakes.port.reads_after_write;
        return std::vector<int32_t>(fakes.port.read_waits.begin(),
                                    fakes.port.read_waits.begin() + static_cast<long>(n));
    }
};

struct DrainCase {
    const char* name;
    const char* ini;  // null: no sattavio.ini
    int32_t quiet_ms;
    friend void PrintTo(const DrainCase& c, std::ostream* os) { *os << c.name; }
};

class DrainQuietTime : public DrainTest, public ::testing::WithParamInterface<DrainCase> {};

// Stale bytes already queued go, whatever the quiet time; then one read that
// waits the quiet time ends the drain.
TEST_P(DrainQuietTime, TakesWhatIsQueuedThenWaitsItsQuietTime) {
    if (GetParam().ini) ini(GetParam().ini);
    fakes.port.before_write.push_back({reply_frame("000041|08000|late||"), 0});
    const int32_t quiet = GetParam().quiet_ms;

    EXPECT_EQ(timed_exchange(), quiet + 5);
    EXPECT_EQ(drain_waits(), (std::vector<int32_t>{quiet, quiet}));
    EXPECT_EQ(fakes.port.reads_after_write, 1);
}

INSTANTIATE_TEST_SUITE_P(Settings, DrainQuietTime,
                         ::testing::Values(DrainCase{"default", nullptr, 100},
                                           DrainCase{"zero", "EsperaAntesDoEnvio=0\r\n", 0},
                                           DrainCase{"one", "EsperaAntesDoEnvio=1\r\n", 1},
                                           DrainCase{"hundred", "EsperaAntesDoEnvio=100\r\n", 100}),
                         [](const auto& info) { return std::string(info.param.name); });

// With 0 a stale reply still on its way is not waited for: it comes after the
// request and is set aside by its session number.
TEST_F(DrainTest, WithZeroAStaleReplyArrivingLaterIsSetAside) {
    ini("EsperaAntesDoEnvio=0\r\n");
    log_to_memory();
    fakes.port.before_write.push_back({reply_frame("000041|08000|late||"), 30});
    fakes.port.reply_with(reply_frame("000041|08000|late||"), 30);
    EXPECT_EQ(timed_exchange(), 35);
    EXPECT_NE(log_text().find("Resposta de outra sess\xE3o descartada (sess\xE3o 41)"),
              std::string::npos);
}

// The file is read again only when it changed, and a change counts at the next call.
TEST_F(DrainTest, TheSettingFollowsTheFile) {
    ini("EsperaAntesDoEnvio=0\r\n");
    EXPECT_EQ(timed_exchange(), 5);
    const int reads = fakes.files.prefix_reads;
    EXPECT_EQ(timed_exchange(), 5);
    EXPECT_EQ(fakes.files.prefix_reads, reads);
    ini("EsperaAntesDoEnvio=20\r\n");
    EXPECT_EQ(timed_exchange(), 25);
    fakes.files.files.erase("sattavio.ini");
    EXPECT_EQ(timed_exchange(), 105);
}

}  // namespace
}  // namespace torvex::testing
