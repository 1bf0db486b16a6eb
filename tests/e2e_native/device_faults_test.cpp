// SPDX-License-Identifier: MIT
// A device that misbehaves on the wire, for real: stray bytes, damaged frames, a
// reply late within its limit, a flood, the line dropped, the SAT coming back
// under another name; a sale opening with a comment; fork() during a call.
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "e2e/cases/device_faults_cases.h"
#include "e2e_fixture.h"
#include "fakes/fake_sysfs.h"

namespace torvex::e2e {
namespace {

class DeviceFaultTest : public E2eTest {
protected:
    void start_logged_sim(const std::vector<std::string>& args) {
        ASSERT_NO_FATAL_FAILURE(start_sim(5, args));
        select_port(5);
        lib.ArquivoLog("sat.log");
    }
    std::string log_path() const { return temp.file("sat.log"); }
};

TEST_F(DeviceFaultTest, StrayBytesBeforeTheReplyAreDropped) {
    ASSERT_NO_FATAL_FAILURE(start_logged_sim({"--fault", "noise", "--fault-arg", "5000"}));
    expect_stray_bytes_dropped(lib, 5000, log_path());
}

TEST_F(DeviceFaultTest, AReplyWithABitFlippedIsRefused) {
    ASSERT_NO_FATAL_FAILURE(start_logged_sim({"--fault", "corrupt"}));
    expect_damaged_reply_refused(4444, [&] { return lib.ConsultarSAT(4444); }, log_path());
    EXPECT_EQ(error_record().code, 0);
}

TEST_F(DeviceFaultTest, ASaleWhoseLengthFieldIsShortDecodesNothing) {
    ASSERT_NO_FATAL_FAILURE(start_logged_sim({"--fault", "short-length", "--activated"}));
    expect_damaged_sale_refused(lib, example("venda.xml"), log_path());
}

TEST_F(DeviceFaultTest, RepliesWithinTheLimitAlwaysArrive) {
    ASSERT_NO_FATAL_FAILURE(start_logged_sim({"--fault", "delay", "--fault-arg", "1500"}));
    expect_replies_within_the_limit_taken(lib, 6);
}

TEST_F(DeviceFaultTest, AFloodingDeviceIsCutAtTwiceTheLimitPlusTwoSeconds) {
    ASSERT_NO_FATAL_FAILURE(
        start_logged_sim({"--fault", "chatter", "--chatter-length", "2097138"}));
    expect_flood_cut_at_twice_the_limit(lib, log_path());
}

TEST_F(DeviceFaultTest, ALineThatDropsMidReplyEndsTheCallAtOnce) {
    // AtivarSAT waits up to five minutes for its reply; the line drops after half.
    ASSERT_NO_FATAL_FAILURE(start_logged_sim({"--fault", "hangup"}));
    for (int session : {101, 102}) {  // the second on the line brought up again
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(text(lib.AtivarSAT(session, 1, kActivationCode, "16716114000172", 35)),
                  timeout_form(session));
        EXPECT_LT(seconds_since(started), 5.0);
        // The simulator makes its new line a moment after dropping the old one.
        for (int i = 0; i < 500 && sim(5).trace().find("line dropped and up again") == std::string::npos; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const std::string log = read_file(log_path());
    EXPECT_NE(log.find("Dispositivo desconectado durante a comunica\xE7\xE3o"), std::string::npos)
        << log;
    EXPECT_EQ(log.find("Erro ao tentar abrir a porta"), std::string::npos) << log;
}

TEST_F(DeviceFaultTest, ASaleOpeningWithACommentKeepsItWhole) {
    ASSERT_NO_FATAL_FAILURE(start_logged_sim({"--activated"}));
    std::string sale = example("venda.xml");
    const size_t root = sale.find("<CFe ");
    ASSERT_NE(root, std::string::npos);
    sale.insert(root, "<!-- CFe gerado pelo caixa 1 -->");
    const std::vector<std::string> reply = fields(text(lib.EnviarDadosVenda(77, kActivationCode, sale.c_str())));
    ASSERT_GE(reply.size(), 2u);
    EXPECT_EQ(reply[1], "06000");
    // The record holds the document as the device received it, lines and all.
    std::string received;
    for (const std::string& line : sim(5).requests()) received += line + "\n";
    EXPECT_NE(received.find("<!-- CFe gerado pelo caixa 1 --><CFe>"), std::string::npos)
        << received.substr(0, 400);
}

// The SAT re-enumerates: unplugged from ttyACM0 and back as ttyACM1.
TEST_F(DeviceFaultTest, ADiscoveredSatIsFoundAgainUnderItsNewName) {
    testing::FakeSysfs sysfs{temp.file("sys")};
    ::setenv("TORVEX_SYSFS_ROOT", sysfs.root().c_str(), 1);
    sysfs.machine();
    sysfs.sat("1-2", "900000001", "ttyACM0");
    SimProcess first, second;
    ASSERT_EQ(first.start(temp.file("ttyACM0"), {}), "");
    EXPECT_EQ(text(lib.ConsultarSAT(11)).substr(0, 13), "000011|08000|");

    first.stop();
    std::filesystem::remove_all(sysfs.root() + "/class/tty/ttyACM0");
    sysfs.tty("ttyACM1", std::string(testing::FakeSysfs::kHub) + "/1-2/1-2:1.0");
    ASSERT_EQ(second.start(temp.file("ttyACM1"), {}), "");
    EXPECT_EQ(text(lib.ConsultarSAT(12)).substr(0, 13), "000012|08000|");
    EXPECT_EQ(text(lib.ConsultarSAT(13)).substr(0, 13), "000013|08000|");
    ::unsetenv("TORVEX_SYSFS_ROOT");
}

// A POS forks (to print, say) while another thread is inside a call: the child's
// first export returns, and the parent's call finishes as if nothing happened.
TEST_F(DeviceFaultTest, AChildForkedDuringACallStartsWithTheLockFreeAndNoPortOpen) {
    ASSERT_NO_FATAL_FAILURE(start_logged_sim({"--fault", "delay", "--fault-arg", "1500"}));
    std::string parent_reply;
    std::thread caller([&] { parent_reply = text(lib.ConsultarSAT(3131)); });
    // Wait until the request is out: the call holds the lock and the port.
    for (int i = 0; i < 200 && sim(5).requests().empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_FALSE(sim(5).requests().empty());

    int channel[2];
    ASSERT_EQ(::pipe(channel), 0);
    pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
        // Its own calls: the lock is free and the inherited port is not in use.
        std::string seen = std::to_string(lib.GeraNumeroSessao() > 0) + " ";
        seen += std::to_string(lib.CloseSerial()) + " ";
        seen += text(lib.ConsultarSAT(3232)).substr(0, 13);
        (void)!::write(channel[1], seen.data(), seen.size());
        ::_exit(0);
    }
    ::close(channel[1]);
    std::string seen;
    pollfd p{channel[0], POLLIN, 0};
    for (char buffer[128]; ::poll(&p, 1, 20000) > 0;) {
        ssize_t n = ::read(channel[0], buffer, sizeof buffer);
        if (n <= 0) break;
        seen.append(buffer, static_cast<size_t>(n));
    }
    ::close(channel[0]);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    caller.join();

    // CloseSerial: no port of its own to close.  The device is busy answering
    // the parent (its port locked), so the child's ConsultarSAT may find it
    // taken; either way it answers.
    EXPECT_EQ(seen.substr(0, 4), "1 0 ") << seen;
    EXPECT_GT(seen.size(), 4u) << seen;
    EXPECT_EQ(parent_reply.substr(0, 13), "003131|08000|");
}

}  // namespace
}  // namespace torvex::e2e
