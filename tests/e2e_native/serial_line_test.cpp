// SPDX-License-Identifier: MIT
// torvex-sim --port on one end of a null-modem pair of pseudo-terminals, the
// library on the other end as COM7: a day's calls, and the line going away and
// coming back while the simulator runs.
#include "e2e_fixture.h"
#include "e2e/cases/serial_line_cases.h"

namespace torvex::e2e {
namespace {

class SerialLineTest : public E2eTest {
protected:
    // The pair: the simulator's end and $TORVEX_DEV_DIR/COM7, the library's.
    void SetUp() override {
        E2eTest::SetUp();
        ASSERT_EQ(pair.start(temp.file("sat-end"), temp.file("COM7")), "");
        ASSERT_EQ(sim.start(temp.file("sat-end"), {"--activated", "--state", temp.file("sat.state")},
                            "--port"),
                  "");
        select_port(7);
    }
    void TearDown() override {
        sim.stop();
        pair.stop();
        E2eTest::TearDown();
    }

    // Waits (up to 20 s) for text in the simulator's trace.
    bool trace_says(const std::string& what) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            if (sim.trace().find(what) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    PtyPair pair;
    SimProcess sim;
};

TEST_F(SerialLineTest, ServesTheLibraryAtTheOtherEndOfTheLine) {
    EXPECT_EQ(sim.pty_path(), temp.file("sat-end")) << "\"ready PORT\" names the port as given";
    day_over_a_serial_line(lib, example("venda.xml"), example("cancelamento.xml"), 401);
}

TEST_F(SerialLineTest, ALineThatGoesAwayIsReopenedWithTheDeviceAsItWas) {
    const std::string sale = example("venda.xml");
    std::vector<std::string> first = fields(text(lib.EnviarDadosVenda(501, kActivationCode, sale.c_str())));
    ASSERT_EQ(first.size(), 12u);
    EXPECT_EQ(first[8].substr(34, 6), "000001");

    pair.stop();  // the cable pulled: the simulator's end hangs up
    ASSERT_TRUE(trace_says("went away")) << sim.trace();
    EXPECT_EQ(text(lib.ConsultarSAT(502)), kPortFailure);
    EXPECT_TRUE(sim.running());

    ASSERT_EQ(pair.start(temp.file("sat-end"), temp.file("COM7")), "");
    ASSERT_TRUE(trace_says("is back")) << sim.trace();
    EXPECT_EQ(text(lib.ConsultarSAT(503)), "000503|08000|SAT em opera\xE7\xE3o||");
    // Still activated with its code, and counting on from the sale before.
    std::vector<std::string> second = fields(text(lib.EnviarDadosVenda(504, kActivationCode, sale.c_str())));
    ASSERT_EQ(second.size(), 12u);
    EXPECT_EQ(second[1], "06000");
    EXPECT_EQ(second[8].substr(34, 6), "000002");
    EXPECT_EQ(fields(text(lib.ConsultarNumeroSessao(505, kActivationCode, 501)))[8], first[8]);
}

}  // namespace
}  // namespace torvex::e2e
