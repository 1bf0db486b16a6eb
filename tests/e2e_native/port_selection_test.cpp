// SPDX-License-Identifier: MIT
// Which port libtorvex.so talks to, end to end: the port named by configuration
// (TORVEX_PORTA, PortaSAT in sattavio.ini) for a POS that never calls
// AbreSerialSAT, and a discovered SAT followed by its serial number when its
// port name goes to another device (a fake sysfs tree, TORVEX_SYSFS_ROOT).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "e2e_fixture.h"
#include "fakes/fake_sysfs.h"

namespace torvex::e2e {
namespace {

using ::torvex::testing::FakeSysfs;

constexpr char kReady[] = "|08000|SAT em opera\xE7\xE3o||";

std::string ready(int session) { return session_text(session) + kReady; }

class PortSelectionTest : public E2eTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(E2eTest::SetUp());
        ::unsetenv("TORVEX_PORTA");
        // Discovery, when it runs, sees the machine's ttys and nothing else.
        ::setenv("TORVEX_SYSFS_ROOT", sysfs.root().c_str(), 1);
        sysfs.machine();
        lib.ArquivoLog("sat.log");
    }
    void TearDown() override {
        ::unsetenv("TORVEX_PORTA");
        ::unsetenv("TORVEX_SYSFS_ROOT");
        E2eTest::TearDown();
    }
    void ini(const std::string& text) { write_file(temp.file("sattavio.ini"), text); }
    std::string log() const { return read_file(temp.file("sat.log")); }
    // The tty entry goes, as when the device is unplugged.
    void unplug(const std::string& tty) {
        std::filesystem::remove_all(sysfs.root() + "/class/tty/" + tty);
    }
    // The name goes to a pin pad on hub port usb_port, and pin_pad (a simulator
    // that answers anything) serves it.
    void give_to_pin_pad(const std::string& tty, const std::string& usb_port, SimProcess& pin_pad) {
        const std::string pad = std::string(FakeSysfs::kHub) + "/" + usb_port;
        sysfs.usb_device(pad, "1234", "5678", "PINPAD1", "02", " 2");
        sysfs.usb_interface(pad + "/" + usb_port + ":1.0", "00");
        sysfs.tty(tty, pad + "/" + usb_port + ":1.0");
        std::remove(temp.file(tty + ".requests").c_str());  // the SAT's record, same name
        ASSERT_EQ(pin_pad.start(temp.file(tty), {}), "");
    }

    FakeSysfs sysfs{temp.file("sys")};
};

// The order: AbreSerialSAT, then TORVEX_PORTA, then PortaSAT.  Each simulator
// tells which port a call reached.
TEST_F(PortSelectionTest, TheConfiguredPortReachesTheSimulator) {
    ASSERT_NO_FATAL_FAILURE(start_sim(5));
    ASSERT_NO_FATAL_FAILURE(start_sim(6));
    ASSERT_NO_FATAL_FAILURE(start_sim(7));

    ini("[SAT]\r\nPortaSAT=COM5\r\n");
    EXPECT_EQ(text(lib.ConsultarSAT(11)), ready(11));
    ::setenv("TORVEX_PORTA", "COM6", 1);
    EXPECT_EQ(text(lib.ConsultarSAT(12)), ready(12));
    select_port(7);
    EXPECT_EQ(text(lib.ConsultarSAT(13)), ready(13));
    EXPECT_EQ(sim(5).requests(), (std::vector<std::string>{"000011|ConsultarSAT"}));
    EXPECT_EQ(sim(6).requests(), (std::vector<std::string>{"000012|ConsultarSAT"}));
    EXPECT_EQ(sim(7).requests(), (std::vector<std::string>{"000013|ConsultarSAT"}));
}

// A path opens as it is: the simulator's own pseudo-terminal, by either way.
TEST_F(PortSelectionTest, AnAbsolutePathOpensAsGiven) {
    ASSERT_NO_FATAL_FAILURE(start_sim(5));
    const std::string pts = sim(5).pty_path();
    ASSERT_EQ(pts.compare(0, 9, "/dev/pts/"), 0) << pts;
    ini("PortaSAT=" + pts + "\n");
    EXPECT_EQ(text(lib.ConsultarSAT(21)), ready(21));
    ini("");
    ::setenv("TORVEX_PORTA", pts.c_str(), 1);
    EXPECT_EQ(text(lib.ConsultarSAT(22)), ready(22));
    EXPECT_EQ(sim(5).requests().size(), 2u);
    const std::vector<std::string> entries = entry_texts(log());
    EXPECT_NE(std::find(entries.begin(), entries.end(), pts), entries.end()) << log();
}

// A configured port that is not there is the port failure, with the reason in
// the log, and the SAT that discovery would have found gets nothing.
TEST_F(PortSelectionTest, AMissingConfiguredPortIsAPortFailureWithNoDiscovery) {
    sysfs.sat("1-2", "900000001", "ttyACM0");
    SimProcess discoverable;
    ASSERT_EQ(discoverable.start(temp.file("ttyACM0"), {"--serial", "900000001"}), "");
    ini("PortaSAT=COM9\r\n");
    EXPECT_EQ(text(lib.ConsultarSAT(31)), kPortFailure);
    ::setenv("TORVEX_PORTA", "/dev/ttyTORVEXNONE", 1);
    EXPECT_EQ(text(lib.ConsultarSAT(32)), kPortFailure);
    EXPECT_TRUE(discoverable.requests().empty());
    const std::string entries = log();
    for (const std::string& wanted :
         {temp.file("COM9"), std::string("Motivo: No such file or directory (2)"),
          std::string("Porta de PortaSAT (COM9) n\xE3o abriu: o SAT n\xE3o \xE9 procurado no "
                      "barramento USB"),
          std::string("Porta de TORVEX_PORTA (/dev/ttyTORVEXNONE) n\xE3o abriu")})
        EXPECT_NE(entries.find(wanted), std::string::npos) << wanted << "\n" << entries;
    EXPECT_EQ(entries.find("getFirts"), std::string::npos) << "no discovery: " << entries;

    // Without the configuration, discovery finds it.
    ::unsetenv("TORVEX_PORTA");
    ini("");
    EXPECT_EQ(text(lib.ConsultarSAT(33)), ready(33));
    EXPECT_EQ(discoverable.requests(), (std::vector<std::string>{"000033|ConsultarSAT"}));
}

// The discovered SAT's ttyACM0 goes to a pin pad: nothing is sent there, calls
// fail while the SAT is away, and it is found again under its new name.
TEST_F(PortSelectionTest, TheOldNameTakenByAnotherDeviceIsNeverWrittenTo) {
    sysfs.sat("1-2", "900000001", "ttyACM0");
    SimProcess sat, pin_pad, sat_back;
    ASSERT_EQ(sat.start(temp.file("ttyACM0"), {"--serial", "900000001"}), "");
    EXPECT_EQ(text(lib.ConsultarSAT(41)), ready(41));

    sat.stop();
    unplug("ttyACM0");
    ASSERT_NO_FATAL_FAILURE(give_to_pin_pad("ttyACM0", "1-3", pin_pad));
    EXPECT_EQ(text(lib.ConsultarSAT(42)), kPortFailure);
    EXPECT_EQ(text(lib.ConsultarSAT(43)), kPortFailure);
    EXPECT_TRUE(pin_pad.requests().empty());
    EXPECT_NE(log().find("Porta ttyACM0 n\xE3o \xE9 mais do SAT 900000001"), std::string::npos)
        << log();

    sysfs.tty("ttyACM1", std::string(FakeSysfs::kHub) + "/1-2/1-2:1.0");
    ASSERT_EQ(sat_back.start(temp.file("ttyACM1"), {"--serial", "900000001"}), "");
    EXPECT_EQ(text(lib.ConsultarSAT(44)), ready(44));
    EXPECT_EQ(text(lib.ConsultarSAT(45)), ready(45));
    EXPECT_EQ(sat_back.requests().size(), 2u);
    EXPECT_TRUE(pin_pad.requests().empty());
}

// Two SATs: the one discovery chose goes away and comes back; the other is
// never taken in its place.
TEST_F(PortSelectionTest, TwoSatsTheChosenOneGoneAndBack) {
    sysfs.sat("1-2", "900000001", "ttyACM0");
    sysfs.sat("1-3", "900000002", "ttyACM1");
    SimProcess a, b, a_back;
    ASSERT_EQ(a.start(temp.file("ttyACM0"), {"--serial", "900000001"}), "");
    ASSERT_EQ(b.start(temp.file("ttyACM1"), {"--serial", "900000002"}), "");
    EXPECT_EQ(text(lib.ConsultarSAT(51)), ready(51));
    EXPECT_EQ(a.requests().size(), 1u);

    a.stop();
    unplug("ttyACM0");
    EXPECT_EQ(text(lib.ConsultarSAT(52)), kPortFailure);
    EXPECT_EQ(text(lib.ConsultarSAT(53)), kPortFailure);
    EXPECT_TRUE(b.requests().empty());

    sysfs.tty("ttyACM2", std::string(FakeSysfs::kHub) + "/1-2/1-2:1.0");
    ASSERT_EQ(a_back.start(temp.file("ttyACM2"), {"--serial", "900000001"}), "");
    EXPECT_EQ(text(lib.ConsultarSAT(54)), ready(54));
    EXPECT_EQ(a_back.requests(), (std::vector<std::string>{"000054|ConsultarSAT"}));
    EXPECT_TRUE(b.requests().empty());
}

// GetPortaSAT's SAT is followed by its serial number as discovery's is: its
// ttyACM1 handed to a pin pad gets nothing, and it is found again under a new
// name.  The choice still comes before a configured port.
TEST_F(PortSelectionTest, GetPortaSatsChoiceIsFollowedBySerialNumber) {
    sysfs.sat("1-2", "900000001", "ttyACM0");
    sysfs.sat("1-3", "900000002", "ttyACM1");
    SimProcess a, b, pin_pad, b_back;
    ASSERT_EQ(a.start(temp.file("ttyACM0"), {"--serial", "900000001"}), "");
    ASSERT_EQ(b.start(temp.file("ttyACM1"), {"--serial", "900000002"}), "");
    char* chosen = lib.GetPortaSAT("900000002", 60, "12345678");
    EXPECT_EQ(text(chosen), "ttyACM1");
    std::free(chosen);  // the caller's block
    ini("PortaSAT=COM7\r\n");  // nothing there
    EXPECT_EQ(text(lib.ConsultarSAT(61)), ready(61));
    EXPECT_EQ(b.requests().back(), "000061|ConsultarSAT");

    b.stop();
    unplug("ttyACM1");
    ASSERT_NO_FATAL_FAILURE(give_to_pin_pad("ttyACM1", "1-4", pin_pad));
    const size_t a_before = a.requests().size();
    EXPECT_EQ(text(lib.ConsultarSAT(62)), kPortFailure);
    EXPECT_TRUE(pin_pad.requests().empty());
    EXPECT_EQ(a.requests().size(), a_before);
    EXPECT_NE(log().find("Porta ttyACM1 n\xE3o \xE9 mais do SAT 900000002"), std::string::npos)
        << log();

    sysfs.tty("ttyACM2", std::string(FakeSysfs::kHub) + "/1-3/1-3:1.0");
    ASSERT_EQ(b_back.start(temp.file("ttyACM2"), {"--serial", "900000002"}), "");
    EXPECT_EQ(text(lib.ConsultarSAT(63)), ready(63));
    EXPECT_EQ(b_back.requests(), (std::vector<std::string>{"000063|ConsultarSAT"}));
    EXPECT_TRUE(pin_pad.requests().empty());
}

}  // namespace
}  // namespace torvex::e2e
