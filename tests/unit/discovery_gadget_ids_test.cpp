// SPDX-License-Identifier: MIT
// The identifiers Windows gives a USB gadget board serving as a SAT (0525:A4A7,
// CDC ACM, one function, serial number 900004019), through the SetupAPI
// decisions; and the quiet check and the serial-number search that follow a
// discovered SAT, on the same identifiers.
#include <string>
#include <vector>

#include "discovery_fixture.h"
#include "link/usb_discovery.h"

namespace torvex::testing {
namespace {

// As Device Manager shows them for the board on COM3.
const char kInstance[] = "USB\\VID_0525&PID_A4A7\\900004019";
const char kHardwareIds[2][32] = {"USB\\VID_0525&PID_A4A7&REV_0100", "USB\\VID_0525&PID_A4A7"};

TEST(GadgetIdentifiers, PlainDecisions) {
    EXPECT_TRUE(is_sat_instance_id(kInstance));
    EXPECT_EQ(serial_from_instance_id(kInstance), "900004019");
    EXPECT_TRUE(has_sat_vendor(kInstance));
    for (const char* id : kHardwareIds) {
        SCOPED_TRACE(id);
        EXPECT_TRUE(is_sat_hardware_id(id));
        EXPECT_TRUE(is_sat_hardware_id_either_case(id));
    }
    // What the board must not be taken for, or be confused with.
    EXPECT_FALSE(is_sat_instance_id("USB\\VID_0525&PID_A4A7&MI_00\\6&2AD4D4E&0&0000"))
        << "an interface of a composite gadget";
    EXPECT_FALSE(is_sat_instance_id("USB\\VID_0525&PID_A4A6\\900004019")) << "g_serial";
    EXPECT_FALSE(is_sat_hardware_id("USB\\VID_0525&PID_A4A6&REV_0100"));
    EXPECT_TRUE(has_sat_vendor("USB\\VID_0525&PID_A4A6\\900004019"));
    EXPECT_FALSE(is_sat_hardware_id("USB\\Class_02&SubClass_02&Prot_01")) << "a compatible id";
    EXPECT_TRUE(port_name_fits("COM3"));
}

class GadgetDiscoveryTest : public DiscoveryTest {
protected:
    void SetUp() override {
        DiscoveryTest::SetUp();
        FakeMember board;
        board.instance_id = kInstance;
        board.hardware_id = kHardwareIds[0];
        board.port_name = "COM3";
        FakeMember modem = sat_member("x", "COM1");
        modem.instance_id = "ACPI\\PNP0501\\1";
        usb.members = {modem, board};
        usb.bus = {{kInstance, kHardwareIds[0]}};
    }
};

TEST_F(GadgetDiscoveryTest, FoundByDiscoveryAndByItsSerialNumber) {
    std::string port, serial;
    ASSERT_TRUE(FindSatPort(&usb, library->log, fakes.console, port, &serial));
    EXPECT_EQ(port, "COM3");
    EXPECT_EQ(serial, "900004019");
    EXPECT_EQ(fakes.console.text, "Port: COM3   Serial number: 900004019\n");
    EXPECT_EQ(entries(), (std::vector<std::string>{kInstance, kHardwareIds[0], "getFirts\n",
                                                   kHardwareIds[0]}));

    port.clear();
    EXPECT_TRUE(FindSatWithSerial(&usb, library->log, fakes.console, "900004019", port));
    EXPECT_EQ(port, "COM3");
    EXPECT_FALSE(FindSatWithSerial(&usb, library->log, fakes.console, "900004020", port));
    EXPECT_EQ(usb.open_walks, 0);
}

// The check before each use reads quietly: no entry, no console line.
TEST_F(GadgetDiscoveryTest, TheQuietCheckOfItsPort) {
    fakes.files.files.clear();
    EXPECT_TRUE(IsPortOfSat(&usb, "COM3", "900004019"));
    EXPECT_FALSE(IsPortOfSat(&usb, "COM4", "900004019"));
    EXPECT_FALSE(IsPortOfSat(&usb, "COM3", "900004020"));
    EXPECT_FALSE(IsPortOfSat(&usb, "COM1", "1")) << "a member without the SAT prefix";
    // The board unplugged, COM3 handed to a pin pad.
    usb.members[1].instance_id = "USB\\VID_1234&PID_5678\\PINPAD1";
    EXPECT_FALSE(IsPortOfSat(&usb, "COM3", "900004019"));
    usb.fail_ports_class = true;
    EXPECT_FALSE(IsPortOfSat(&usb, "COM3", "900004019"));
    EXPECT_EQ(log_text(), "");
    EXPECT_EQ(fakes.console.text, "");
    EXPECT_EQ(usb.open_walks, 0);
}

}  // namespace
}  // namespace torvex::testing
