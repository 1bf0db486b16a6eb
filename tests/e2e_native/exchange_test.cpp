// SPDX-License-Identifier: MIT
// One exchange end to end: libtorvex.so writes a frame to the pty, torvex-sim
// answers (or misbehaves on purpose), and the export returns the response text.
// The cases both programs run are in e2e/cases/exchange_cases.h; the debugger output and
// the fault modes, which need a simulator started per test, are native only.
#include <algorithm>
#include <cctype>

#include "e2e_fixture.h"
#include "e2e/cases/exchange_cases.h"

namespace torvex::e2e {
namespace {

using ExchangeTest = E2eTest;

TEST_F(ExchangeTest, ConsultarSatOverThePty) {
    ASSERT_NO_FATAL_FAILURE(start_sim(5));
    consultar_sat(lib, view(5));
}

TEST_F(ExchangeTest, ConsultarSatWithoutTheQuietTimeBeforeTheRequest) {
    ASSERT_NO_FATAL_FAILURE(start_sim(5));
    consultar_sat_without_the_quiet_time(lib, view(5));
}

TEST_F(ExchangeTest, ConsultarStatusOperacionalOverThePty) {
    ASSERT_NO_FATAL_FAILURE(start_sim(12, {"--serial", "123456789"}));
    consultar_status_operacional(lib, view(12), "123456789");
}

TEST_F(ExchangeTest, SessionNumbersAreWrittenWithAtLeastSixDigits) {
    ASSERT_NO_FATAL_FAILURE(start_sim(5));
    session_numbers_take_at_least_six_digits(lib, view(5));
}

TEST_F(ExchangeTest, PortFailureForm) {
    port_failure_form(lib, 9);  // nothing at $TORVEX_DEV_DIR/COM9

    // A link whose target is gone fails the same way.
    ASSERT_EQ(::symlink(temp.file("gone").c_str(), temp.file("COM10").c_str()), 0);
    select_port(10);
    EXPECT_EQ(text(lib.ConsultarStatusOperacional(57, "x")), kPortFailure);
}

TEST_F(ExchangeTest, SilentDeviceGivesTheTimeoutForm) {
    ASSERT_NO_FATAL_FAILURE(start_sim(5, {"--fault", "silent"}));
    silent_device_gives_the_timeout_form(lib, view(5));
}

TEST_F(ExchangeTest, SequenceByteAdvancesOnlyWhenThePortOpened) {
    ASSERT_NO_FATAL_FAILURE(start_sim(5));
    sequence_byte_advances_only_when_the_port_opened(lib, view(5), 9);
}

// Debugger output goes to standard error when TORVEX_DEBUG is set.
TEST_F(ExchangeTest, DebuggerOutputOnStandardError) {
    ASSERT_NO_FATAL_FAILURE(start_sim(5));
    select_port(5);
    ::setenv("TORVEX_DEBUG", "1", 1);
    CapturedFd err(2, temp.file("stderr.txt"));
    std::string response = text(lib.ConsultarSAT(123));
    std::string shown = err.finish();
    ::unsetenv("TORVEX_DEBUG");
    EXPECT_EQ(response, kSatReply123);
    EXPECT_NE(shown.find("req -> 000123|ConsultarSAT\n"), std::string::npos) << shown;
    EXPECT_NE(shown.find("ret <- " + kSatReply123 + "\n" + std::string(79, '-') + "\n"),
              std::string::npos)
        << shown;
}

// ---------------------------------------------------------------- fault modes

enum class Outcome {
    kSatReply,     // the exact ConsultarSAT reply
    kStatusReply,  // a whole ConsultarStatusOperacional reply
    kTimeout,      // "%06d|9999|Timeout de comunicação"
    kEmpty,        // a reply that counts as received but carries no text
    kFailureForm,  // "%06d|9999|" and a message
    kDamaged,      // "%06d|9999|Resposta do SAT com soma de verificação inválida"
    kLargest,      // the largest payload that fits: 2,097,138 bytes, whole
};

struct FaultCase {
    const char* name;
    std::vector<std::string> sim_args;
    Outcome outcome;
    const char* console = "";  // expected on standard output ("" = nothing)
    bool checksum_entry = false;
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class FaultModeTest : public E2eTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(FaultModeTest, EndToEnd) {
    const FaultCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(start_sim(5, c.sim_args));
    select_port(5);
    lib.ArquivoLog("sat.log");
    const int session = 123;
    const bool status_query = c.outcome == Outcome::kStatusReply;

    std::string response;
    {
        CapturedFd out(1, temp.file("stdout.txt"));
        response = status_query ? text(lib.ConsultarStatusOperacional(session, "12345678"))
                                : text(lib.ConsultarSAT(session));
        EXPECT_EQ(out.finish(), c.console);
    }

    ErrorRecord r = error_record();
    EXPECT_EQ(r.code, 0);
    switch (c.outcome) {
    case Outcome::kSatReply:
        EXPECT_EQ(response, kSatReply123);
        break;
    case Outcome::kStatusReply:
        ASSERT_NO_FATAL_FAILURE(expect_status_reply(response, session, "900004019"));
        EXPECT_TRUE(r.text_area_zero);
        break;
    case Outcome::kTimeout:
        EXPECT_EQ(response, timeout_form(session));
        break;
    case Outcome::kEmpty:
        EXPECT_EQ(response, "");
        break;
    case Outcome::kFailureForm:
        EXPECT_EQ(response.substr(0, 12), "000123|9999|") << response.substr(0, 200);
        EXPECT_LT(response.size(), 800u);
        break;
    case Outcome::kDamaged:
        EXPECT_EQ(response, "000123|9999|Resposta do SAT com soma de verifica\xE7\xE3o inv\xE1lida");
        break;
    case Outcome::kLargest:
        EXPECT_EQ(response.size(), 2097138u);
        EXPECT_EQ(response.find_first_not_of('A'), std::string::npos);
        break;
    }
    // ConsultarSAT copies a response of fewer than 800 characters into the record.
    if (!status_query) {
        EXPECT_EQ(r.text, response.size() < 800 ? response : std::string());
    }

    std::string log = read_file("sat.log");
    bool has_checksum_entry = false;
    for (const LogEntry& e : parse_log(log)) {
        std::string lower = e.text;
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char ch) { return std::tolower(ch); });
        if (lower.find("soma de verifica\xE7\xE3o da resposta n\xE3o confere") == 0)
            has_checksum_entry = true;
    }
    EXPECT_EQ(has_checksum_entry, c.checksum_entry) << log.substr(0, 2000);

    // The line is usable again afterwards: the next exchange on a fresh device works.
    stop_sim(5);
    ASSERT_NO_FATAL_FAILURE(start_sim(5));
    EXPECT_EQ(text(lib.ConsultarSAT(124)), "000124|08000|SAT em opera\xE7\xE3o||");
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FaultModeTest,
    ::testing::Values(
        FaultCase{"none", {}, Outcome::kSatReply},
        FaultCase{"silent", {"--fault", "silent"}, Outcome::kTimeout},
        FaultCase{"delay_within_limit", {"--fault", "delay", "--fault-arg", "300"}, Outcome::kSatReply},
        FaultCase{"delay_past_limit", {"--fault", "delay"}, Outcome::kTimeout},
        FaultCase{"short", {"--fault", "short"}, Outcome::kTimeout},
        FaultCase{"drip", {"--fault", "drip"}, Outcome::kSatReply},
        // About 2.5 s of dripping: bytes still arriving when the 2 s limit passes,
        // and done within the grace.
        FaultCase{"drip_across_limit", {"--fault", "drip", "--fault-arg", "7"},
                  Outcome::kStatusReply},
        FaultCase{"unknown_control", {"--fault", "unknown-control"}, Outcome::kEmpty,
                  "Codigo Controle n\xE3o reconhecido 66"},
        FaultCase{"unknown_control_255", {"--fault", "unknown-control", "--fault-arg", "255"},
                  Outcome::kEmpty, "Codigo Controle n\xE3o reconhecido 255"},
        FaultCase{"control_ack", {"--fault", "unknown-control", "--fault-arg", "6"}, Outcome::kEmpty},
        FaultCase{"control_dc1", {"--fault", "unknown-control", "--fault-arg", "17"}, Outcome::kEmpty},
        FaultCase{"control_nak", {"--fault", "unknown-control", "--fault-arg", "21"}, Outcome::kEmpty},
        FaultCase{"control_22", {"--fault", "control-22"}, Outcome::kEmpty},
        FaultCase{"zero_length", {"--fault", "zero-length"}, Outcome::kTimeout},
        FaultCase{"trailing", {"--fault", "trailing"}, Outcome::kSatReply},
        FaultCase{"bad_checksum", {"--fault", "bad-checksum"}, Outcome::kDamaged, "", true},
        FaultCase{"oversize", {"--fault", "oversize"}, Outcome::kFailureForm},
        FaultCase{"largest_reply", {"--fault", "oversize", "--fault-arg", "2097138"},
                  Outcome::kLargest},
        FaultCase{"one_byte_too_large", {"--fault", "oversize", "--fault-arg", "2097139"},
                  Outcome::kFailureForm}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace torvex::e2e
