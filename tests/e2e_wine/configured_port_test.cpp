// SPDX-License-Identifier: MIT
// The port named by configuration, for a POS that never calls AbreSerialSAT:
// PortaSAT in sattavio.ini (in the current directory) and TORVEX_PORTA in the
// process's environment, read by the real torvex.dll under Wine.
#include <windows.h>

#include <fstream>
#include <string>
#include <vector>

#include "wine_fixture.h"

namespace torvex::e2e {
namespace {

class WineConfiguredPortTest : public WineTest {
protected:
    void TearDown() override {
        DeleteFileA("sattavio.ini");
        SetEnvironmentVariableA("TORVEX_PORTA", nullptr);
        WineTest::TearDown();
    }
    void ini(const std::string& text) {
        std::ofstream("sattavio.ini", std::ios::binary | std::ios::trunc) << text;
    }
    std::string answered(int session) {
        return text(dll.ConsultarSAT(session)).substr(0, 13);
    }
};

// COM7: torvex-sim.exe at the other end of the null-modem pair, as the README's
// recipe runs it; the name in both of its Windows forms.
TEST_F(WineConfiguredPortTest, PortaSatNamesThePortWithoutAbreSerialSat) {
    TORVEX_NEED_SIM(com, "windows");
    const std::string name = "COM" + std::to_string(com);
    const size_t before = sim_requests("windows").size();
    ini("[SAT]\r\nPortaSAT=" + name + "\r\n");
    EXPECT_EQ(answered(701), "000701|08000|");
    ini("; o SAT da loja\r\n  PortaSAT = \\\\.\\" + name + "\r\n");
    EXPECT_EQ(answered(702), "000702|08000|");
    EXPECT_EQ(requests_since("windows", before),
              (std::vector<std::string>{"000701|ConsultarSAT", "000702|ConsultarSAT"}));
}

// The environment wins over the key; a configured port that is not there is the
// port failure (no USB device is attached in this run, so nothing else exists).
TEST_F(WineConfiguredPortTest, TorvexPortaWinsOverTheKey) {
    TORVEX_NEED_SIM_VIEW(normal, "normal");
    ini("PortaSAT=COM301\r\n");
    EXPECT_EQ(text(dll.ConsultarSAT(703)), kPortFailure);
    const std::string name = "COM" + std::to_string(normal.com);
    ASSERT_TRUE(SetEnvironmentVariableA("TORVEX_PORTA", name.c_str()));
    EXPECT_EQ(answered(704), "000704|08000|");
    select_port(301);  // AbreSerialSAT wins over both
    EXPECT_EQ(text(dll.ConsultarSAT(705)), kPortFailure);
    EXPECT_EQ(normal.requests(), (std::vector<std::string>{"000704|ConsultarSAT"}));
}

}  // namespace
}  // namespace torvex::e2e
