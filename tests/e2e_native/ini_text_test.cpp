// SPDX-License-Identifier: MIT
// What each sattavio.ini text does to a call, end to end: the reply checksum
// check (a simulator that flips a bit of each reply), the configured port, and
// the quiet time before the request.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "e2e/cases/device_faults_cases.h"
#include "e2e_fixture.h"
#include "fakes/fake_sysfs.h"

namespace torvex::e2e {
namespace {

using ::torvex::testing::FakeSysfs;

enum class Outcome {
    damaged_refused,  // COM5's damaged reply refused: the check is on
    damaged_taken,    // COM5's damaged reply delivered: the check is off
    reached,          // COM6 answered
    port_failure,     // no port: PortaSAT not read, discovery finds no SAT
};

enum class Quiet { unchecked, none, default_wait };

struct IniCase {
    const char* text;
    int com;  // the port the file names first (PortaSAT=COM<n>), 0 for none
    Outcome outcome;
    Quiet quiet;
};

class IniTextTest : public E2eTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(E2eTest::SetUp());
        ::unsetenv("TORVEX_PORTA");
        ::setenv("TORVEX_SYSFS_ROOT", sysfs.root().c_str(), 1);
        sysfs.machine();  // the machine's own ttys, no SAT
    }
    void TearDown() override {
        ::unsetenv("TORVEX_SYSFS_ROOT");
        E2eTest::TearDown();
    }
    // A new file each time, so that the library sees it changed however fast.
    void ini(const std::string& text) {
        write_file(temp.file("sattavio.ini.new"), text);
        ASSERT_EQ(std::rename(temp.file("sattavio.ini.new").c_str(),
                              temp.file("sattavio.ini").c_str()),
                  0);
    }
    // The call's time in milliseconds.
    double consult(int session, std::string& reply) {
        const auto started = std::chrono::steady_clock::now();
        reply = text(lib.ConsultarSAT(session));
        return seconds_since(started) * 1000.0;
    }

    FakeSysfs sysfs{temp.file("sys")};
};

void expect_outcome(Outcome outcome, int session, const std::string& reply) {
    const std::string ready = session_text(session) + "|08000|SAT em opera\xE7\xE3o||";
    switch (outcome) {
        case Outcome::damaged_refused: EXPECT_EQ(reply, damaged_form(session)); break;
        case Outcome::damaged_taken:
            // The flipped bit is in the text, past the status code.
            EXPECT_EQ(reply.substr(0, 13), ready.substr(0, 13));
            EXPECT_EQ(reply.size(), ready.size());
            EXPECT_NE(reply, ready);
            break;
        case Outcome::reached: EXPECT_EQ(reply, ready); break;
        case Outcome::port_failure: EXPECT_EQ(reply, kPortFailure); break;
    }
}

TEST_F(IniTextTest, EachTextDoesWhatItSays) {
    ASSERT_NO_FATAL_FAILURE(start_sim(5, {"--fault", "corrupt"}));
    ASSERT_NO_FATAL_FAILURE(start_sim(6));
    const IniCase cases[] = {
        {"", 0, Outcome::port_failure, Quiet::unchecked},
        // Only a ConfereSomaResposta line of value 0 turns the check off.
        {"ConfereSomaResposta=0\r\n", 5, Outcome::damaged_taken, Quiet::unchecked},
        {"[SAT]\r\n  ConfereSomaResposta = 0 \r\n", 5, Outcome::damaged_taken, Quiet::unchecked},
        {";ConfereSomaResposta=0\r\n", 5, Outcome::damaged_refused, Quiet::unchecked},
        {"# ConfereSomaResposta=0\r\n", 5, Outcome::damaged_refused, Quiet::unchecked},
        {"NaoConfereSomaResposta=0\r\n", 5, Outcome::damaged_refused, Quiet::unchecked},
        {"[ConfereSomaResposta]\r\n", 5, Outcome::damaged_refused, Quiet::unchecked},
        {"ConfereSomaResposta=0x\r\n", 5, Outcome::damaged_refused, Quiet::unchecked},
        // The configured port, read as a line like the key above.
        {"PortaSAT=COM6\r\n", 0, Outcome::reached, Quiet::unchecked},
        {"[SAT]\r\n\t PortaSAT = COM6 \r\n", 0, Outcome::reached, Quiet::unchecked},
        {"PortaSAT=\r\n", 0, Outcome::port_failure, Quiet::unchecked},
        {";PortaSAT=COM6\r\n", 0, Outcome::port_failure, Quiet::unchecked},
        {"# PortaSAT=COM6\r\n", 0, Outcome::port_failure, Quiet::unchecked},
        {"NaoPortaSAT=COM6\r\n", 0, Outcome::port_failure, Quiet::unchecked},
        {"[PortaSAT]\r\n", 0, Outcome::port_failure, Quiet::unchecked},
        // The quiet line waited for before each request.
        {"EsperaAntesDoEnvio=0\r\n", 6, Outcome::reached, Quiet::none},
        {"# EsperaAntesDoEnvio=0\r\n", 6, Outcome::reached, Quiet::default_wait},
    };
    // A checksum case talks to the damaging COM5, a quiet-time case to COM6.
    int session = 100;
    for (const IniCase& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string port = c.com ? "PortaSAT=COM" + std::to_string(c.com) + "\r\n" : "";
        ASSERT_NO_FATAL_FAILURE(ini(port + c.text));
        double fastest = 1e9;
        for (int call = 0; call < 3; ++call) {
            std::string reply;
            const double ms = consult(++session, reply);
            expect_outcome(c.outcome, session, reply);
            if (c.quiet == Quiet::default_wait) {
                EXPECT_GE(ms, 95.0);  // 100 ms of quiet line
            }
            if (ms < fastest) fastest = ms;
        }
        // Without the wait a call takes what the simulator needs: a few ms.  The
        // fastest of three under the wait's 100 ms leaves room for a loaded machine.
        if (c.quiet == Quiet::none) {
            EXPECT_LT(fastest, 95.0);
        }
    }
}

}  // namespace
}  // namespace torvex::e2e
