// SPDX-License-Identifier: MIT
// Device discovery end to end: libtorvex.so walks a fake sysfs tree (set by
// TORVEX_SYSFS_ROOT) in which two SATs and a foreign USB serial adapter are
// attached; the SATs' ttys are torvex-sim instances at $TORVEX_DEV_DIR/ttyACMn.
// The cases are in e2e/cases/discovery_cases.h, shared with the Windows program.
#include <unistd.h>

#include <cstdlib>

#include "e2e/cases/discovery_cases.h"
#include "e2e_fixture.h"
#include "fakes/fake_sysfs.h"

namespace torvex::e2e {
namespace {

using ::torvex::testing::FakeSysfs;

class DiscoveryTest : public E2eTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(E2eTest::SetUp());
        ::setenv("TORVEX_SYSFS_ROOT", sysfs.root().c_str(), 1);
        lib.ArquivoLog("sat.log");
    }
    void TearDown() override {
        ::unsetenv("TORVEX_SYSFS_ROOT");
        E2eTest::TearDown();
        sat_a.stop();
        sat_b.stop();
    }

    // The whole bench: the machine's own ttys, the FTDI adapter, SAT A on
    // ttyACM0 and SAT B on ttyACM1, each tty a simulator reporting its serial.
    void attach_two_sats() {
        sysfs.machine();
        sysfs.foreign_adapter();
        sysfs.sat("1-2", kSerialA, "ttyACM0");
        sysfs.sat("1-3", kSerialB, "ttyACM1");
        ASSERT_EQ(sat_a.start(temp.file("ttyACM0"), {"--serial", kSerialA}), "");
        ASSERT_EQ(sat_b.start(temp.file("ttyACM1"), {"--serial", kSerialB}), "");
    }

    std::string log() const { return read_file(temp.file("sat.log")); }

    // The bench as the shared cases see it.  The trace meets the adapter first
    // and stops at SAT A.
    DiscoveryBench bench(std::vector<std::string> trace = {
                             "USB\\VID_0403&PID_6001\\FT4XYZ",
                             "USB\\VID_0525&PID_A4A7\\900000001",
                             "USB\\VID_0525&PID_A4A7&REV_0100",
                         }) {
        DiscoveryBench b;
        b.pid = std::to_string(static_cast<long>(::getpid()));
        b.trace = std::move(trace);
        b.sat_a = view_of(sat_a, 0);
        b.sat_b = view_of(sat_b, 0);
        b.port_a = "ttyACM0";
        b.port_b = "ttyACM1";
        b.hardware_id_a = "USB\\VID_0525&PID_A4A7&REV_0100";
        b.log = [this] { return log(); };
        b.console_of = [this](const std::function<void()>& body) {
            CapturedFd out(1, temp.file("stdout.txt"));
            body();
            return out.finish();
        };
        // The caller's copy of a result block, which it then releases with free().
        b.take = [](char* block, size_t) {
            std::string copy = text(block);
            std::free(block);
            return copy;
        };
        return b;
    }

    FakeSysfs sysfs{temp.file("sys")};
    SimProcess sat_a, sat_b;
};

TEST_F(DiscoveryTest, GetPortaSatFindsTheSecondSatAndLeavesItSelected) {
    ASSERT_NO_FATAL_FAILURE(attach_two_sats());
    get_porta_sat_finds_the_second_sat(lib, bench());
}

TEST_F(DiscoveryTest, GetPortaSatWithAnUnknownSerialNumber) {
    ASSERT_NO_FATAL_FAILURE(attach_two_sats());
    get_porta_sat_with_an_unknown_serial_number(lib, bench());
}

TEST_F(DiscoveryTest, GetMapaPortasSatListsBothInMemberOrder) {
    ASSERT_NO_FATAL_FAILURE(attach_two_sats());
    get_mapa_portas_sat_lists_both(lib, bench());
}

TEST_F(DiscoveryTest, NoPortChosenTalksToTheFirstSat) {
    ASSERT_NO_FATAL_FAILURE(attach_two_sats());
    no_port_chosen_talks_to_the_first_sat(lib, bench());
}

// Nothing to find: no SAT among the USB devices, no USB device at all, no
// sysfs at all.
TEST_F(DiscoveryTest, NoSatAttached) {
    struct Case {
        const char* name;
        void (*attach)(FakeSysfs&);
        std::vector<std::string> trace;  // the trace entries of one discovery
        bool walk_fails;                 // no class/tty
    };
    const Case cases[] = {
        {"foreign adapter only",
         [](FakeSysfs& s) {
             s.machine();
             s.foreign_adapter();
         },
         {"USB\\VID_0403&PID_6001\\FT4XYZ", "USB\\VID_1D6B&PID_0002\\0000:00:14.0"},
         false},
        {"empty tree", [](FakeSysfs& s) { s.empty(); }, {}, false},
        {"no sysfs", [](FakeSysfs&) {}, {"hDevInfo == INVALID_HANDLE_VALUE \r\n"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ignored;
        std::filesystem::remove_all(sysfs.root(), ignored);
        std::remove("sat.log");
        c.attach(sysfs);
        no_sat_attached(lib, bench(c.trace), c.walk_fails);
    }

    // A port chosen before stays chosen: nothing was tried.
    sysfs.machine();
    sysfs.foreign_adapter();
    select_port(9);
    EXPECT_EQ(lib.GetPortaSAT(kSerialA, 1, kProbeCode), nullptr);
    EXPECT_EQ(lib.GetMapaPortasSAT(kProbeCode), nullptr);
    std::remove("sat.log");
    EXPECT_EQ(text(lib.ConsultarSAT(4)), kPortFailure);
    std::vector<std::string> entries = entry_texts(log());
    ASSERT_GE(entries.size(), 2u);
    EXPECT_EQ(entries[1], temp.file("COM9")) << log();
}

}  // namespace
}  // namespace torvex::e2e
