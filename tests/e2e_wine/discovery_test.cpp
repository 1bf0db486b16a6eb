// Device discovery of the real torvex.dll under Wine: SetupAPI lists the fake
// USB devices that fake_sats.sh put in the registry, and the SATs' COM ports
// lead to two simulators, disc-a (COM41, serial 900000001) and disc-b (COM42,
// serial 900000002).  Each test needs one device set, which run_wine_suite.sh
// attaches for the run that the test belongs to (TORVEX_FAKE_SATS).
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include "wine_fixture.h"

namespace torvex::e2e {
namespace {

// The device sets, as the RUNS lines of run_wine_suite.sh give them.
//
// The bench: another vendor's adapter (first in member order), SAT A with a
// mixed-case hardware identifier, SAT B, and an interface of a composite SAT
// whose port is SAT A's: were it a candidate, it would show up in the results.
const char kBench[] =
    "other:0403:6001:FT4XYZ=COM44 mixed:900000001=COM41 900000002=COM42 "
    "composite:900000003=COM41";
// SAT A's instance identifier with a foreign hardware identifier, then SAT B.
const char kForeignFirst[] = "foreign:900000001=COM41 900000002=COM42";
// Only the other vendor's adapter.
const char kNoSat[] = "other:0403:6001:FT4XYZ=COM44";

#define TORVEX_NEED_DEVICES(set)                         \
    if (::torvex::e2e::env("TORVEX_FAKE_SATS") != (set)) \
    GTEST_SKIP() << "needs the USB devices \"" << (set) << "\" (a run of run_wine_suite.sh)"

const char kSerialA[] = "900000001";
const char kSerialB[] = "900000002";
const char kCode[] = "12345678";

// Standard output of the process (the DLL's C runtime is the program's, so
// file descriptor 1 is the same) sent to a file while this lives.
class CapturedStdout {
public:
    explicit CapturedStdout(std::string path) : path_(std::move(path)) {
        std::fflush(stdout);
        saved_ = _dup(1);
        int file =
            _open(path_.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, _S_IREAD | _S_IWRITE);
        if (file >= 0) {
            _dup2(file, 1);
            _close(file);
        }
    }
    ~CapturedStdout() { restore(); }
    CapturedStdout(const CapturedStdout&) = delete;
    CapturedStdout& operator=(const CapturedStdout&) = delete;

    std::string finish() {
        restore();
        return read_file(path_);
    }

private:
    void restore() {
        if (saved_ < 0) return;
        std::fflush(stdout);
        _dup2(saved_, 1);
        _close(saved_);
        saved_ = -1;
    }
    std::string path_;
    int saved_ = -1;
};


std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::string pid_text() { return std::to_string(static_cast<unsigned long>(GetCurrentProcessId())); }

// A result block: its text, its size, and whether GlobalFree took it back.
struct Block {
    std::string text;
    SIZE_T size = 0;
    bool freed = false;
};

Block take(char* block) {
    Block b;
    b.text = ::torvex::e2e::text(block);
    if (block) {
        b.size = GlobalSize(block);
        b.freed = GlobalFree(block) == nullptr;
    }
    return b;
}

class WineDiscoveryTest : public WineTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(WineTest::SetUp());
        const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
        log_name_ = std::string("discovery-") + info->name() + ".log";
        std::remove(log_name_.c_str());
        dll.ArquivoLog(log_name_.c_str());
    }

    // The simulators behind COM41 and COM42, as the device sets say.
    void need_sats() {
        ASSERT_EQ(sim_port("disc-a"), 41) << "simulator disc-a (run through run_wine_suite.sh)";
        ASSERT_EQ(sim_port("disc-b"), 42) << "simulator disc-b (run through run_wine_suite.sh)";
        before_a_ = sim_requests("disc-a").size();
        before_b_ = sim_requests("disc-b").size();
    }
    std::vector<std::string> requests_a() const { return requests_since("disc-a", before_a_); }
    std::vector<std::string> requests_b() const { return requests_since("disc-b", before_b_); }

    std::string log() const { return read_file(log_name_); }
    std::string stdout_file() const { return log_name_ + ".stdout"; }

private:
    std::string log_name_;
    size_t before_a_ = 0, before_b_ = 0;
};

// The trace of the bench: every USB device's identifier; SAT A's mixed-case
// hardware identifier does not stop it, SAT B's does.
const std::vector<std::string> kBenchTrace = {
    "USB\\VID_0403&PID_6001\\FT4XYZ",  "USB\\VID_0525&PID_A4A7\\900000001",
    "USB\\Vid_0525&Pid_a4a7&Rev_0100", "USB\\VID_0525&PID_A4A7\\900000002",
    "USB\\VID_0525&PID_A4A7&REV_0100",
};

const char kBenchConsole[] =
    "Port: COM41   Serial number: 900000001\n"
    "Port: COM42   Serial number: 900000002\n";

TEST_F(WineDiscoveryTest, GetPortaSatFindsTheSecondSatAndLeavesItSelected) {
    TORVEX_NEED_DEVICES(kBench);
    ASSERT_NO_FATAL_FAILURE(need_sats());
    CapturedStdout out(stdout_file());
    Block port = take(dll.GetPortaSAT(kSerialB, 4242, kCode));
    std::string console = out.finish();
    EXPECT_EQ(port.text, "COM42");
    EXPECT_EQ(port.size, 6u);
    EXPECT_TRUE(port.freed);
    EXPECT_EQ(console, kBenchConsole);

    const std::string probe = "004242|ConsultarStatusOperacional|12345678";
    EXPECT_EQ(requests_a(), std::vector<std::string>{probe});
    EXPECT_EQ(requests_b(), std::vector<std::string>{probe});
    const std::string entered = "GetPortaSAT(900000002) @ " + pid_text() + "\r\r\n";
    EXPECT_EQ(
        discovery_entries(log()),
        concat(concat({"Entered " + entered}, kBenchTrace),
               {"Port found: COM41\r\r\n", "Openned port COM41\r\r\n", "reply 004242 900000001",
                "reply 004242 900000001", "Port found: COM42\r\r\n", "Openned port COM42\r\r\n",
                "reply 004242 900000002", "reply 004242 900000002", "Exiting " + entered}))
        << log();

    // The next command goes to the SAT found.
    std::string reply = text(dll.ConsultarSAT(77));
    EXPECT_EQ(reply, "000077|08000|SAT em opera\xE7\xE3o||");
    EXPECT_EQ(requests_a().size(), 1u);
    EXPECT_EQ(requests_b(), (std::vector<std::string>{probe, "000077|ConsultarSAT"}));
}

TEST_F(WineDiscoveryTest, GetMapaPortasSatListsBothInMemberOrder) {
    TORVEX_NEED_DEVICES(kBench);
    ASSERT_NO_FATAL_FAILURE(need_sats());
    CapturedStdout out(stdout_file());
    Block map = take(dll.GetMapaPortasSAT(kCode));
    std::string console = out.finish();
    EXPECT_EQ(map.text, "900000001:COM41;900000002:COM42;");
    EXPECT_EQ(map.size, 1024u);
    EXPECT_TRUE(map.freed);
    EXPECT_EQ(console, kBenchConsole);

    // Each probe draws its own session number from the caller's generator.
    ASSERT_EQ(requests_a().size(), 1u);
    ASSERT_EQ(requests_b().size(), 1u);
    const std::string session_a = requests_a()[0].substr(0, 6);
    const std::string session_b = requests_b()[0].substr(0, 6);
    EXPECT_NE(session_a, session_b);
    EXPECT_EQ(requests_a()[0], session_a + "|ConsultarStatusOperacional|12345678");
    EXPECT_EQ(requests_b()[0], session_b + "|ConsultarStatusOperacional|12345678");
    const std::string entered = "GetMapaPortasSAT @ " + pid_text() + "\r\r\n";
    EXPECT_EQ(
        discovery_entries(log()),
        concat(concat({"Entered " + entered}, kBenchTrace),
               {"Port found: COM41\r\r\n", "Openned port COM41\r\r\n",
                "reply " + session_a + " 900000001", "reply " + session_a + " 900000001",
                "Port found: COM42\r\r\n", "Openned port COM42\r\r\n",
                "reply " + session_b + " 900000002", "reply " + session_b + " 900000002",
                "Exiting " + entered}))
        << log();

    // GeraNumeroSessao shares the probes' ring; the last SAT stays selected.
    const std::string next = session_text(dll.GeraNumeroSessao());
    EXPECT_NE(next, session_a);
    EXPECT_NE(next, session_b);
    EXPECT_EQ(text(dll.ConsultarSAT(8)).substr(0, 12), "000008|08000");
    EXPECT_EQ(requests_b().back(), "000008|ConsultarSAT");
}

TEST_F(WineDiscoveryTest, NoPortChosenTalksToTheFirstSat) {
    TORVEX_NEED_DEVICES(kBench);
    ASSERT_NO_FATAL_FAILURE(need_sats());
    CapturedStdout out(stdout_file());
    std::string first = text(dll.ConsultarSAT(31));
    std::string second = text(dll.ConsultarSAT(32));
    std::string console = out.finish();
    EXPECT_EQ(first, "000031|08000|SAT em opera\xE7\xE3o||");
    EXPECT_EQ(second.substr(0, 12), "000032|08000");
    // Found once: the port stays selected for the second command.
    EXPECT_EQ(console, "Port: COM41   Serial number: 900000001\n");
    EXPECT_EQ(requests_a(),
              (std::vector<std::string>{"000031|ConsultarSAT", "000032|ConsultarSAT"}));
    EXPECT_TRUE(requests_b().empty());
    // The adapter is no candidate; SAT A's mixed-case identifier is accepted.
    EXPECT_EQ(discovery_entries(log()),
              concat(kBenchTrace, {"getFirts\r\n", "USB\\Vid_0525&Pid_a4a7&Rev_0100"}))
        << log();
}

// A first candidate with a foreign hardware identifier ends the automatic
// discovery, though SAT B comes after it.  The probing exports do not look at
// hardware identifiers and probe both.
TEST_F(WineDiscoveryTest, ForeignHardwareIdEndsTheAutomaticDiscovery) {
    TORVEX_NEED_DEVICES(kForeignFirst);
    ASSERT_NO_FATAL_FAILURE(need_sats());
    CapturedStdout out(stdout_file());
    std::string reply = text(dll.ConsultarSAT(41));
    std::string console = out.finish();
    EXPECT_EQ(reply, kPortFailure);
    EXPECT_EQ(console, "");
    EXPECT_TRUE(requests_a().empty());
    EXPECT_TRUE(requests_b().empty());
    EXPECT_EQ(discovery_entries(log()),
              (std::vector<std::string>{
                  "USB\\VID_0525&PID_A4A7\\900000001", "USB\\VID_1234&PID_5678&REV_0100",
                  "USB\\VID_0525&PID_A4A7\\900000002", "USB\\VID_0525&PID_A4A7&REV_0100",
                  "getFirts\r\n", "USB\\VID_1234&PID_5678&REV_0100",
                  "TORVEX n\xE3o encontrou um SAT KAVRO no barramento USB...!\r\n"}))
        << log();

    EXPECT_EQ(take(dll.GetMapaPortasSAT(kCode)).text, "900000001:COM41;900000002:COM42;");
}

TEST_F(WineDiscoveryTest, NoSatAttached) {
    TORVEX_NEED_DEVICES(kNoSat);
    CapturedStdout out(stdout_file());
    char* port = dll.GetPortaSAT(kSerialA, 1, kCode);
    char* map = dll.GetMapaPortasSAT(kCode);
    std::string reply = text(dll.ConsultarSAT(3));
    std::string console = out.finish();
    EXPECT_EQ(port, nullptr);
    EXPECT_EQ(map, nullptr);
    EXPECT_EQ(reply, kPortFailure);
    EXPECT_EQ(console, "");
    const std::string pid = pid_text();
    const std::string adapter = "USB\\VID_0403&PID_6001\\FT4XYZ";
    EXPECT_EQ(discovery_entries(log()),
              (std::vector<std::string>{
                  "Entered GetPortaSAT(900000001) @ " + pid + "\r\r\n", adapter,
                  "Exiting GetPortaSAT(900000001) @ " + pid + "\r\r\n",
                  "Entered GetMapaPortasSAT @ " + pid + "\r\r\n", adapter,
                  "Exiting GetMapaPortasSAT @ " + pid + "\r\r\n", adapter, "getFirts\r\n"}))
        << log();
}

}  // namespace
}  // namespace torvex::e2e
