// SPDX-License-Identifier: MIT
// Device discovery of the real torvex.dll under Wine: SetupAPI lists the fake
// USB devices that fake_sats.sh put in the registry, and the SATs' COM ports
// lead to two simulators, disc-a (COM41, serial 900000001) and disc-b (COM42,
// serial 900000002).  Each test needs one device set, which run_wine_suite.sh
// attaches for the run that the test belongs to (TORVEX_FAKE_SATS).  The
// cases are in e2e/cases/discovery_cases.h, shared with the native program; the foreign
// hardware identifier has no sysfs counterpart and is tried here only.
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include "e2e/cases/discovery_cases.h"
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


std::string pid_text() { return std::to_string(static_cast<unsigned long>(GetCurrentProcessId())); }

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
        sat_a_ = sim_view("disc-a");
        sat_b_ = sim_view("disc-b");
    }

    std::string log() const { return read_file(log_name_); }
    std::string stdout_file() const { return log_name_ + ".stdout"; }

    // The bench as the shared cases see it.  need_sats() first: the simulators'
    // books start there.  The trace logs every USB device's identifier: SAT A's
    // mixed-case hardware identifier does not stop it, SAT B's does.
    DiscoveryBench bench(std::vector<std::string> trace = {
                             "USB\\VID_0403&PID_6001\\FT4XYZ",
                             "USB\\VID_0525&PID_A4A7\\900000001",
                             "USB\\Vid_0525&Pid_a4a7&Rev_0100",
                             "USB\\VID_0525&PID_A4A7\\900000002",
                             "USB\\VID_0525&PID_A4A7&REV_0100",
                         }) {
        DiscoveryBench b;
        b.pid = pid_text();
        b.trace = std::move(trace);
        b.sat_a = sat_a_;
        b.sat_b = sat_b_;
        b.port_a = "COM41";
        b.port_b = "COM42";
        b.hardware_id_a = "USB\\Vid_0525&Pid_a4a7&Rev_0100";
        b.log = [this] { return log(); };
        b.console_of = [this](const std::function<void()>& body) {
            CapturedStdout out(stdout_file());
            body();
            return out.finish();
        };
        // A result block: its size as allocated, and GlobalFree takes it back.
        b.take = [](char* block, size_t size) {
            std::string copy = text(block);
            if (block) {
                EXPECT_EQ(GlobalSize(block), size) << copy;
                EXPECT_EQ(GlobalFree(block), nullptr) << "GlobalFree failed on " << copy;
            }
            return copy;
        };
        return b;
    }

private:
    std::string log_name_;
    SimView sat_a_, sat_b_;
};

TEST_F(WineDiscoveryTest, GetPortaSatFindsTheSecondSatAndLeavesItSelected) {
    TORVEX_NEED_DEVICES(kBench);
    ASSERT_NO_FATAL_FAILURE(need_sats());
    get_porta_sat_finds_the_second_sat(dll, bench());
}

TEST_F(WineDiscoveryTest, GetPortaSatWithAnUnknownSerialNumber) {
    TORVEX_NEED_DEVICES(kBench);
    ASSERT_NO_FATAL_FAILURE(need_sats());
    get_porta_sat_with_an_unknown_serial_number(dll, bench());
}

TEST_F(WineDiscoveryTest, GetMapaPortasSatListsBothInMemberOrder) {
    TORVEX_NEED_DEVICES(kBench);
    ASSERT_NO_FATAL_FAILURE(need_sats());
    get_mapa_portas_sat_lists_both(dll, bench());
}

// The adapter is no candidate; SAT A's mixed-case identifier is accepted.
TEST_F(WineDiscoveryTest, NoPortChosenTalksToTheFirstSat) {
    TORVEX_NEED_DEVICES(kBench);
    ASSERT_NO_FATAL_FAILURE(need_sats());
    no_port_chosen_talks_to_the_first_sat(dll, bench());
}

// A first candidate with a foreign hardware identifier ends the automatic
// discovery, though SAT B comes after it.  The probing exports do not look at
// hardware identifiers and probe both.
TEST_F(WineDiscoveryTest, ForeignHardwareIdEndsTheAutomaticDiscovery) {
    TORVEX_NEED_DEVICES(kForeignFirst);
    ASSERT_NO_FATAL_FAILURE(need_sats());
    const DiscoveryBench b = bench();
    std::string reply;
    EXPECT_EQ(b.console_of([&] { reply = text(dll.ConsultarSAT(41)); }), "");
    EXPECT_EQ(reply, kPortFailure);
    EXPECT_TRUE(b.sat_a.requests().empty());
    EXPECT_TRUE(b.sat_b.requests().empty());
    EXPECT_EQ(discovery_entries(log()),
              (std::vector<std::string>{
                  "USB\\VID_0525&PID_A4A7\\900000001", "USB\\VID_1234&PID_5678&REV_0100",
                  "USB\\VID_0525&PID_A4A7\\900000002", "USB\\VID_0525&PID_A4A7&REV_0100",
                  "getFirts\r\n", "USB\\VID_1234&PID_5678&REV_0100",
                  "TORVEX n\xE3o encontrou um SAT KAVRO no barramento USB...!\r\n"}))
        << log();

    EXPECT_EQ(b.take(dll.GetMapaPortasSAT(kProbeCode), 1024), "900000001:COM41;900000002:COM42;");
}

TEST_F(WineDiscoveryTest, NoSatAttached) {
    TORVEX_NEED_DEVICES(kNoSat);
    no_sat_attached(dll, bench({"USB\\VID_0403&PID_6001\\FT4XYZ"}), false);
}

}  // namespace
}  // namespace torvex::e2e
