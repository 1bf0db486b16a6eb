// SPDX-License-Identifier: MIT
// A device that stops reading, a late sale before a lookup, a late reply larger
// than the room it leaves, a flood of other sessions' frames: the real library on
// a pty, the device end played by the test itself (or the simulator).
#include <chrono>
#include <random>
#include <thread>

#include "e2e_fixture.h"
#include "pty_device.h"
#include "e2e/cases/commands_cases.h"
#include "e2e/cases/reliability_cases.h"
#include "fakes/reply_frames.h"

namespace torvex::e2e {
namespace {

using ::torvex::testing::reply_frame;

double seconds_since(std::chrono::steady_clock::time_point started) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

class HostileDeviceTest : public E2eTest {
protected:
    void TearDown() override {
        if (responder_.joinable()) responder_.join();
        E2eTest::TearDown();
    }
    void start_device() {
        ASSERT_TRUE(device.start(temp.file("COM7")));
        select_port(7);
        lib.ArquivoLog("sat.log");
    }
    // On a thread: takes one request and sends answer(the request's session).
    template <typename Answer>
    void answer_once(Answer answer) {
        responder_ = std::thread([this, answer] {
            const std::string request = device.read_request();
            if (!request.empty()) device.send(answer(PtyDevice::session_of(request)));
        });
    }
    void join_device() { responder_.join(); }
    std::vector<std::string> log_entries() { return entry_texts(read_file(temp.file("sat.log"))); }

    PtyDevice device;

private:
    std::thread responder_;
};

// A sale document whose compressed form is about 64 KB: text that does not compress.
std::string incompressible_sale() {
    std::mt19937 rng(7);
    const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string noise(86000, ' ');
    for (char& c : noise) c = alphabet[rng() % 62];
    return "<CFe><infCFe versaoDadosEnt=\"0.08\"><infAdic><infCpl>" + noise +
           "</infCpl></infAdic></infCFe></CFe>";
}

TEST_F(HostileDeviceTest, ADeviceThatStopsReadingGetsTheWriteFailureWithinTheBound) {
    ASSERT_NO_FATAL_FAILURE(start_device());  // and never reads a byte
    const std::string sale = incompressible_sale();
    const auto started = std::chrono::steady_clock::now();
    const std::string response = text(lib.EnviarDadosVenda(4242, kActivationCode, sale.c_str()));
    const double took = seconds_since(started);
    // 2 x 8 s + 2 s; the write's own time would be over a minute.  Generous.
    EXPECT_LT(took, 18.0 + 10.0);
    EXPECT_EQ(response, "004242|9999|Erro ao tentar abrir a porta de comunicacao!!");
    EXPECT_EQ(error_record().code, 32769);
    const std::vector<std::string> entries = log_entries();
    bool reason = false;
    for (const std::string& e : entries) reason |= e.rfind("Motivo: ", 0) == 0;
    EXPECT_TRUE(reason) << read_file(temp.file("sat.log")).substr(0, 2000);
}

TEST_F(HostileDeviceTest, ALateReplyOfOneAndAHalfMegabytesLeavesRoomForTheOwnMegabyte) {
    ASSERT_NO_FATAL_FAILURE(start_device());
    const std::string own_tail = "|08000|" + std::string(1'000'000, 'O');
    answer_once([&](int session) {
        return reply_frame("000777|08000|" + std::string(1'400'000, 'L')) +
               reply_frame(session_text(session) + own_tail);
    });
    const std::string response = text(lib.ConsultarSAT(4243));
    join_device();
    EXPECT_TRUE(response == session_text(4243) + own_tail) << response.substr(0, 60);
    const std::string log = read_file(temp.file("sat.log"));
    EXPECT_EQ(log.find("Resposta maior que o buffer"), std::string::npos);
    EXPECT_NE(log.find("Resposta de outra sess\xE3o descartada (sess\xE3o 777)"), std::string::npos);
}

TEST_F(HostileDeviceTest, TwoHundredOtherSessionsFramesAreOneEntryAndACount) {
    ASSERT_NO_FATAL_FAILURE(start_device());
    answer_once([&](int session) {
        std::string flood;
        for (int i = 0; i < 200; ++i)
            flood += reply_frame(std::to_string(500000 + i) + "|08000|SAT em opera\xE7\xE3o||");
        return flood + reply_frame(session_text(session) + "|08000|SAT em opera\xE7\xE3o||");
    });
    EXPECT_EQ(text(lib.ConsultarSAT(4244)), "004244|08000|SAT em opera\xE7\xE3o||");
    join_device();
    int set_aside = 0, counts = 0;
    for (const std::string& e : log_entries()) {
        set_aside += e.rfind("Resposta de outra sess\xE3o descartada", 0) == 0;
        counts += e == "200 respostas de outras sess\xF5" "es descartadas";
    }
    EXPECT_EQ(set_aside, 1);
    EXPECT_EQ(counts, 1);
}

// The simulator holds the sale's reply back (--fault late) and sends it just
// before the lookup's own reply.
TEST_F(HostileDeviceTest, TheLookupAfterALateSaleGetsItsOwnAnswer) {
    ASSERT_NO_FATAL_FAILURE(start_sim(5, {"--fault", "late", "--activated"}));
    select_port(5);
    lib.ArquivoLog("sat.log");
    expect_lookup_after_late_sale(lib, example("venda.xml"), temp.file("sat.log"));
}

}  // namespace
}  // namespace torvex::e2e
