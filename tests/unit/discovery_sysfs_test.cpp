// SPDX-License-Identifier: MIT
// The sysfs enumerator on fake trees laid out like the real one (fakes/fake_sysfs.h).
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "link/usb_discovery.h"
#include "fakes/fake_platform.h"
#include "fakes/fake_sysfs.h"
#include "platform/posix/usb_sysfs.h"
#include "support/log_writer.h"

namespace torvex::testing {
namespace {

namespace fs = std::filesystem;

// A fake tree in a temporary folder of its own, with the root hub in it.
class SysfsTree : public FakeSysfs {
public:
    // The folder is made first, because the base needs it. The member root hides the base's
    // function of that name, hence the qualified call. The root hub is added here and not in
    // populate(), so even an unpopulated tree has a bus/usb/devices directory.
    SysfsTree() : FakeSysfs(make_root()), root(FakeSysfs::root()), hub(kHub) {
        usb_device(hub, "1d6b", "0002", "0000:00:14.0");
    }
    ~SysfsTree() {
        // The overload with an error code reports a failed removal there instead of throwing out
        // of the destructor.
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }

    // The usual mix: a SAT, a composite SAT interface, a SAT without a serial
    // attribute, an FTDI usb-serial adapter, an on-board UART, a virtual console.
    void populate() {
        usb_device(hub + "/1-1", "0525", "a4a7", "900004019");
        usb_interface(hub + "/1-1/1-1:1.0", "00");
        tty("ttyACM0", hub + "/1-1/1-1:1.0");
        // Interface 02 of this device is what turns into MI_02 in the identifiers of ttyACM1.
        usb_device(hub + "/1-3", "0525", "a4a7", "COMPOSITE1", "ef", " 3");
        usb_interface(hub + "/1-3/1-3:1.2", "02");
        tty("ttyACM1", hub + "/1-3/1-3:1.2");
        // The empty serial makes the instance identifier fall back to the folder name, 1-4, and
        // the empty last argument leaves the hardware identifier without a REV part.
        usb_device(hub + "/1-4", "0525", "a4a7", "", "02", " 2", "");
        usb_interface(hub + "/1-4/1-4:1.0", "00");
        tty("ttyACM2", hub + "/1-4/1-4:1.0");
        usb_device(hub + "/1-2", "0403", "6001", "FT4XYZ", "00", " 1", "0600");
        usb_interface(hub + "/1-2/1-2:1.0", "00");
        // A usb-serial tty hangs from a folder of its own below the interface, one level deeper
        // than the ttyACM ones, so the enumerator has to climb further to reach the device.
        folder(hub + "/1-2/1-2:1.0/ttyUSB0");
        tty("ttyUSB0", hub + "/1-2/1-2:1.0/ttyUSB0");
        folder("devices/platform/serial8250");
        tty("ttyS0", "devices/platform/serial8250");
        // A bare folder with no device behind it. Neither it nor ttyS0, whose device is not on
        // USB, may appear among the members.
        folder("class/tty/tty0");
    }

    const std::string root;
    const std::string hub;

private:
    static std::string make_root() {
        // mkdtemp writes the final name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/torvex-sysfs-XXXXXX";
        const char* made = mkdtemp(pattern);
        return made ? made : "";
    }
};

struct Member {
    std::string instance_id, hardware_id, port_name;
    bool operator==(const Member& o) const {
        return instance_id == o.instance_id && hardware_id == o.hardware_id &&
               port_name == o.port_name;
    }
};

// Lets GoogleTest print a mismatch as readable text instead of raw bytes.
std::ostream& operator<<(std::ostream& out, const Member& m) {
    return out << m.instance_id << " | " << m.hardware_id << " | " << m.port_name;
}

// The port name is read last because reading it closes the device key. The checks are EXPECT,
// since ASSERT cannot be used in a function that returns a value. A null walk gives an empty list.
std::vector<Member> members(UsbEnumerator& usb) {
    std::vector<Member> result;
    auto walk = usb.ports_class();
    if (!walk) return result;
    std::string id;
    while (walk->next(id)) {
        Member m{id, "", ""};
        EXPECT_TRUE(walk->open_device_key());
        EXPECT_TRUE(walk->first_hardware_id(m.hardware_id));
        EXPECT_TRUE(walk->port_name(m.port_name));
        result.push_back(m);
    }
    return result;
}

// The order is that of the tty names, not of the bus: ttyACM2 on 1-4 comes before ttyUSB0 on 1-2.
// The lower-case a4a7 of the tree comes out in upper case, as Windows writes it.
TEST(SysfsEnumerator, PortsMembersInNameOrderWithWindowsIdentifiers) {
    SysfsTree tree;
    tree.populate();
    SysfsUsbEnumerator usb(tree.root);
    EXPECT_EQ(members(usb),
              (std::vector<Member>{
                  {"USB\\VID_0525&PID_A4A7\\900004019", "USB\\VID_0525&PID_A4A7&REV_0100", "ttyACM0"},
                  {"USB\\VID_0525&PID_A4A7&MI_02\\COMPOSITE1", "USB\\VID_0525&PID_A4A7&REV_0100&MI_02",
                   "ttyACM1"},
                  {"USB\\VID_0525&PID_A4A7\\1-4", "USB\\VID_0525&PID_A4A7", "ttyACM2"},
                  {"USB\\VID_0403&PID_6001\\FT4XYZ", "USB\\VID_0403&PID_6001&REV_0600", "ttyUSB0"},
              }));
}

TEST(SysfsEnumerator, PortNameNeedsAnOpenKey) {
    SysfsTree tree;
    tree.populate();
    SysfsUsbEnumerator usb(tree.root);
    auto walk = usb.ports_class();
    std::string id, name;
    ASSERT_TRUE(walk->next(id));
    // The walk stands on a member, but its key has not been opened yet.
    EXPECT_FALSE(walk->port_name(name));
    ASSERT_TRUE(walk->open_device_key());
    EXPECT_TRUE(walk->port_name(name));
    EXPECT_FALSE(walk->port_name(name)) << "reading the name closes the key";
}

// Here the order follows the bus folders 1-1, 1-2, 1-3, 1-4 and then the root hub. COMPOSITE1 has
// no MI_ part because the device is listed, not its interface.
TEST(SysfsEnumerator, BusDevicesInNameOrderWithoutInterfaces) {
    SysfsTree tree;
    tree.populate();
    SysfsUsbEnumerator usb(tree.root);
    auto bus = usb.usb_bus();
    ASSERT_TRUE(bus);
    std::vector<std::string> ids, hardware;
    bool read = false;
    std::string id, hw;
    while (bus->next(read, id)) {
        EXPECT_TRUE(read);
        ids.push_back(id);
        EXPECT_TRUE(bus->read_description());
        EXPECT_TRUE(bus->first_hardware_id(hw));
        hardware.push_back(hw);
    }
    EXPECT_EQ(ids, (std::vector<std::string>{
                       "USB\\VID_0525&PID_A4A7\\900004019",
                       "USB\\VID_0403&PID_6001\\FT4XYZ",
                       "USB\\VID_0525&PID_A4A7\\COMPOSITE1",
                       "USB\\VID_0525&PID_A4A7\\1-4",
                       "USB\\VID_1D6B&PID_0002\\0000:00:14.0",
                   }));
    EXPECT_EQ(hardware[0], "USB\\VID_0525&PID_A4A7&REV_0100");
    EXPECT_EQ(hardware[1], "USB\\VID_0403&PID_6001&REV_0600");
}

TEST(SysfsEnumerator, MissingDirectoriesFailTheWalks) {
    SysfsTree tree;  // bus/usb/devices exists (the root hub), class/tty does not
    SysfsUsbEnumerator usb(tree.root);
    EXPECT_EQ(usb.ports_class(), nullptr);
    EXPECT_NE(usb.usb_bus(), nullptr);
    // A missing directory gives a null walk, which callers can tell from a walk that has no
    // members.
    SysfsUsbEnumerator nowhere(tree.root + "/absent");
    EXPECT_EQ(nowhere.usb_bus(), nullptr);
}

TEST(SysfsEnumerator, RootFromTheEnvironment) {
    SysfsTree tree;
    tree.populate();
    setenv("TORVEX_SYSFS_ROOT", tree.root.c_str(), 1);
    SysfsUsbEnumerator usb;
    auto found = members(usb);
    // Unset before the ASSERT below, which would leave the test at once and let the variable reach
    // later tests in the same process.
    unsetenv("TORVEX_SYSFS_ROOT");
    ASSERT_FALSE(found.empty());
    EXPECT_EQ(found[0].port_name, "ttyACM0");
}

// The check of one port looks at that tty's entry only, and at nothing outside
// class/tty.
TEST(SysfsEnumerator, OnePortsIdentity) {
    SysfsTree tree;
    tree.populate();
    SysfsUsbEnumerator usb(tree.root);
    auto walk = usb.ports_class_for("ttyACM0");
    ASSERT_TRUE(walk);
    std::string id;
    ASSERT_TRUE(walk->next(id));
    EXPECT_EQ(id, "USB\\VID_0525&PID_A4A7\\900004019");
    // The populated tree has three more USB ttys, yet the walk for one port ends after its own
    // entry.
    EXPECT_FALSE(walk->next(id));

    EXPECT_TRUE(IsPortOfSat(&usb, "ttyACM0", "900004019"));
    // ttyACM2 is a SAT too, so the prefix alone is not enough: the serial number has to match.
    EXPECT_FALSE(IsPortOfSat(&usb, "ttyACM2", "900004019"));
    EXPECT_TRUE(IsPortOfSat(&usb, "ttyACM2", "1-4")) << "no serial attribute: the sysfs name";
    EXPECT_FALSE(IsPortOfSat(&usb, "ttyACM9", "900004019"));
    // This path would lead back to the real ttyACM0 entry, so the refusal comes from the form of
    // the name and not from a missing file.
    EXPECT_FALSE(IsPortOfSat(&usb, "../tty/ttyACM0", "900004019"));
    EXPECT_FALSE(IsPortOfSat(&usb, "", "900004019"));

    // Unplugged, and ttyACM0 handed to an FTDI adapter.
    fs::remove_all(tree.root + "/class/tty/ttyACM0");
    EXPECT_FALSE(IsPortOfSat(&usb, "ttyACM0", "900004019"));
    // The name is the same as before but now leads to the FTDI device, so the check must read the
    // identity again and not rely on the name.
    tree.tty("ttyACM0", tree.hub + "/1-2/1-2:1.0/ttyUSB0");
    EXPECT_FALSE(IsPortOfSat(&usb, "ttyACM0", "900004019"));
}

// Runs the shared search on the real enumerator class, with clock, files and console faked, so the
// log and console text can be compared with what the Windows identifiers give.
TEST(SysfsEnumerator, FindSatPortTakesTheFirstSatAndLogsLikeWindows) {
    SysfsTree tree;
    tree.populate();
    SysfsUsbEnumerator usb(tree.root);
    FakeClock clock;
    MemoryFiles files;
    CapturingSink console;
    LogWriter log(clock, files);
    log.set_file_name("sat.log");
    std::string port;
    ASSERT_TRUE(FindSatPort(&usb, log, console, port));
    EXPECT_EQ(port, "ttyACM0");
    EXPECT_EQ(console.text, "Port: ttyACM0   Serial number: 900004019\n");
    const std::string& text = files.files["sat.log"];
    // The trace stops at the SAT: the devices after it are not logged.
    EXPECT_NE(text.find(" USB\\VID_0525&PID_A4A7\\900004019\r\n"), std::string::npos);
    // The leading space and the CR LF pin the whole entry, so a longer identifier that merely
    // contains this one would not match.
    EXPECT_NE(text.find(" USB\\VID_0525&PID_A4A7&REV_0100\r\n"), std::string::npos);
    // The adapter sits on 1-2, directly after the SAT on 1-1, so its serial number would show up
    // if the trace went one device too far.
    EXPECT_EQ(text.find("FT4XYZ"), std::string::npos);
    EXPECT_NE(text.find(" getFirts\r\n"), std::string::npos);
}

}  // namespace
}  // namespace torvex::testing
