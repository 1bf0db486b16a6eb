// Device discovery end to end: libtorvex.so walks a fake sysfs tree (set by
// TORVEX_SYSFS_ROOT) in which two SATs and a foreign USB serial adapter are
// attached; the SATs' ttys are torvex-sim instances at $TORVEX_DEV_DIR/ttyACMn.
#include <unistd.h>

#include <cstdlib>

#include "e2e_fixture.h"

namespace torvex::e2e {
namespace {

namespace fs = std::filesystem;

const char kSerialA[] = "900000001";
const char kSerialB[] = "900000002";
const char kCode[] = "12345678";

// A sysfs tree laid out like the kernel's: the devices under devices/, the
// class/tty entries whose `device` link leads into them, and bus/usb/devices
// linking to every USB device and interface.
class FakeSysfs {
public:
    explicit FakeSysfs(std::string root) : root_(std::move(root)) {}

    const std::string& root() const { return root_; }

    // An empty class/tty and an empty USB bus: nothing attached at all.
    void empty() {
        fs::create_directories(root_ + "/class/tty");
        fs::create_directories(root_ + "/bus/usb/devices");
    }

    // The root hub and the ttys every machine has (a virtual console without a
    // device, an on-board UART).
    void machine() {
        empty();
        usb_device(kHub, "1d6b", "0002", "0000:00:14.0", "09", " 1");
        fs::create_directories(root_ + "/class/tty/tty0");
        fs::create_directories(root_ + "/devices/platform/serial8250");
        tty("ttyS0", "devices/platform/serial8250");
    }

    // An FTDI adapter on the first bus port (the trace meets it first): its tty
    // sits under the interface, as usb-serial ports do.
    void foreign_adapter() {
        const std::string dev = std::string(kHub) + "/1-1";
        usb_device(dev, "0403", "6001", "FT4XYZ", "00", " 1");
        usb_interface(dev + "/1-1:1.0", "00");
        fs::create_directories(root_ + "/" + dev + "/1-1:1.0/ttyUSB0");
        tty("ttyUSB0", dev + "/1-1:1.0/ttyUSB0");
    }

    // A SAT (CDC ACM: the tty's device is the interface) on a bus port.
    void sat(const std::string& bus_port, const std::string& serial, const std::string& tty_name) {
        const std::string dev = std::string(kHub) + "/" + bus_port;
        usb_device(dev, "0525", "a4a7", serial, "02", " 2");
        usb_interface(dev + "/" + bus_port + ":1.0", "00");
        usb_interface(dev + "/" + bus_port + ":1.1", "01");
        tty(tty_name, dev + "/" + bus_port + ":1.0");
    }

private:
    static constexpr const char* kHub = "devices/pci0000:00/0000:00:14.0/usb1";

    void write(const std::string& path, const std::string& text) {
        fs::create_directories(fs::path(root_ + "/" + path).parent_path());
        std::ofstream(root_ + "/" + path) << text << "\n";
    }
    void link(const std::string& target, const std::string& path) {
        fs::create_directories(fs::path(root_ + "/" + path).parent_path());
        fs::create_directory_symlink(target, root_ + "/" + path);
    }
    void usb_device(const std::string& dir, const std::string& vendor, const std::string& product,
                    const std::string& serial, const std::string& device_class,
                    const std::string& interfaces) {
        write(dir + "/idVendor", vendor);
        write(dir + "/idProduct", product);
        write(dir + "/serial", serial);
        write(dir + "/bcdDevice", "0100");
        write(dir + "/bDeviceClass", device_class);
        write(dir + "/bNumInterfaces", interfaces);
        link("../../../" + dir, "bus/usb/devices/" + fs::path(dir).filename().string());
    }
    void usb_interface(const std::string& dir, const std::string& number) {
        write(dir + "/bInterfaceNumber", number);
        link("../../../" + dir, "bus/usb/devices/" + fs::path(dir).filename().string());
    }
    void tty(const std::string& name, const std::string& device_dir) {
        fs::create_directories(root_ + "/class/tty/" + name);
        link("../../../" + device_dir, "class/tty/" + name + "/device");
    }

    std::string root_;
};


std::string pid_text() { return std::to_string(static_cast<long>(::getpid())); }

// The caller's copy of a result block, which it then releases with free().
std::string take(char* block) {
    std::string copy = text(block);
    std::free(block);
    return copy;
}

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

    FakeSysfs sysfs{temp.file("sys")};
    SimProcess sat_a, sat_b;
};

// The trace of the bench: the adapter, then SAT A, where it stops.
const std::vector<std::string> kBenchTrace = {
    "USB\\VID_0403&PID_6001\\FT4XYZ",
    "USB\\VID_0525&PID_A4A7\\900000001",
    "USB\\VID_0525&PID_A4A7&REV_0100",
};

const char kBenchConsole[] =
    "Port: ttyACM0   Serial number: 900000001\n"
    "Port: ttyACM1   Serial number: 900000002\n";

std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST_F(DiscoveryTest, GetPortaSatFindsTheSecondSatAndLeavesItSelected) {
    ASSERT_NO_FATAL_FAILURE(attach_two_sats());
    CapturedFd out(1, temp.file("stdout.txt"));
    std::string port = take(lib.GetPortaSAT(kSerialB, 4242, kCode));
    std::string console = out.finish();
    EXPECT_EQ(port, "ttyACM1");
    EXPECT_EQ(console, kBenchConsole);

    // Both were probed with the caller's session number and code, in member order.
    const std::string probe = "004242|ConsultarStatusOperacional|12345678";
    EXPECT_EQ(sat_a.requests(), std::vector<std::string>{probe});
    EXPECT_EQ(sat_b.requests(), std::vector<std::string>{probe});
    const std::string entered = "GetPortaSAT(900000002) @ " + pid_text() + "\r\r\n";
    EXPECT_EQ(
        discovery_entries(log()),
        concat(concat({"Entered " + entered}, kBenchTrace),
               {"Port found: ttyACM0\r\r\n", "Openned port ttyACM0\r\r\n", "reply 004242 900000001",
                "reply 004242 900000001", "Port found: ttyACM1\r\r\n", "Openned port ttyACM1\r\r\n",
                "reply 004242 900000002", "reply 004242 900000002", "Exiting " + entered}))
        << log();

    // The next command goes to the SAT found, with no discovery of its own.
    CapturedFd again(1, temp.file("stdout2.txt"));
    std::string reply = text(lib.ConsultarSAT(77));
    EXPECT_EQ(again.finish(), "");
    EXPECT_EQ(reply, "000077|08000|SAT em opera\xE7\xE3o||");
    EXPECT_EQ(sat_a.requests().size(), 1u);
    EXPECT_EQ(sat_b.requests(), (std::vector<std::string>{probe, "000077|ConsultarSAT"}));
}

TEST_F(DiscoveryTest, GetPortaSatWithAnUnknownSerialNumber) {
    ASSERT_NO_FATAL_FAILURE(attach_two_sats());
    CapturedFd out(1, temp.file("stdout.txt"));
    char* port = lib.GetPortaSAT("900000009", 5, kCode);
    EXPECT_EQ(out.finish(), kBenchConsole);
    EXPECT_EQ(port, nullptr);
    EXPECT_EQ(sat_a.requests().size(), 1u);
    EXPECT_EQ(sat_b.requests().size(), 1u);
    // The last candidate tried stays selected.
    EXPECT_EQ(text(lib.ConsultarSAT(6)).substr(0, 12), "000006|08000");
    EXPECT_EQ(sat_b.requests().back(), "000006|ConsultarSAT");
}

TEST_F(DiscoveryTest, GetMapaPortasSatListsBothInMemberOrder) {
    ASSERT_NO_FATAL_FAILURE(attach_two_sats());
    CapturedFd out(1, temp.file("stdout.txt"));
    std::string map = take(lib.GetMapaPortasSAT(kCode));
    EXPECT_EQ(out.finish(), kBenchConsole);
    EXPECT_EQ(map, "900000001:ttyACM0;900000002:ttyACM1;");

    // Each probe draws its own session number from the caller's generator.
    ASSERT_EQ(sat_a.requests().size(), 1u);
    ASSERT_EQ(sat_b.requests().size(), 1u);
    const std::string session_a = sat_a.requests()[0].substr(0, 6);
    const std::string session_b = sat_b.requests()[0].substr(0, 6);
    EXPECT_NE(session_a, session_b);
    EXPECT_EQ(sat_a.requests()[0], session_a + "|ConsultarStatusOperacional|12345678");
    EXPECT_EQ(sat_b.requests()[0], session_b + "|ConsultarStatusOperacional|12345678");
    const std::string entered = "GetMapaPortasSAT @ " + pid_text() + "\r\r\n";
    EXPECT_EQ(
        discovery_entries(log()),
        concat(concat({"Entered " + entered}, kBenchTrace),
               {"Port found: ttyACM0\r\r\n", "Openned port ttyACM0\r\r\n",
                "reply " + session_a + " 900000001", "reply " + session_a + " 900000001",
                "Port found: ttyACM1\r\r\n", "Openned port ttyACM1\r\r\n",
                "reply " + session_b + " 900000002", "reply " + session_b + " 900000002",
                "Exiting " + entered}))
        << log();

    // GeraNumeroSessao shares the probes' ring; the last SAT stays selected.
    const std::string next = session_text(lib.GeraNumeroSessao());
    EXPECT_NE(next, session_a);
    EXPECT_NE(next, session_b);
    EXPECT_EQ(text(lib.ConsultarSAT(8)).substr(0, 12), "000008|08000");
    EXPECT_EQ(sat_b.requests().back(), "000008|ConsultarSAT");
}

TEST_F(DiscoveryTest, NoPortChosenTalksToTheFirstSat) {
    ASSERT_NO_FATAL_FAILURE(attach_two_sats());
    CapturedFd out(1, temp.file("stdout.txt"));
    std::string first = text(lib.ConsultarSAT(31));
    std::string second = text(lib.ConsultarSAT(32));
    // Found once: the port stays selected for the second command.
    EXPECT_EQ(out.finish(), "Port: ttyACM0   Serial number: 900000001\n");
    EXPECT_EQ(first, "000031|08000|SAT em opera\xE7\xE3o||");
    EXPECT_EQ(second.substr(0, 12), "000032|08000");
    EXPECT_EQ(sat_a.requests(),
              (std::vector<std::string>{"000031|ConsultarSAT", "000032|ConsultarSAT"}));
    EXPECT_TRUE(sat_b.requests().empty());
    EXPECT_EQ(discovery_entries(log()),
              concat(kBenchTrace, {"getFirts\r\n", "USB\\VID_0525&PID_A4A7&REV_0100"}))
        << log();
}

// Nothing to find: no SAT among the USB devices, no USB device at all, no
// sysfs at all.  Neither export crashes or returns a block, and a command with
// no port chosen fails to open one.
TEST_F(DiscoveryTest, NoSatAttached) {
    struct Bench {
        const char* name;
        void (*attach)(FakeSysfs&);
        std::vector<std::string> trace;  // the trace entries of one discovery
        bool walk_fails;                 // no class/tty: no exit entry
    };
    const Bench benches[] = {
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
    const std::string pid = pid_text();
    for (const Bench& bench : benches) {
        SCOPED_TRACE(bench.name);
        std::error_code ignored;
        fs::remove_all(sysfs.root(), ignored);
        std::remove("sat.log");
        bench.attach(sysfs);

        CapturedFd out(1, temp.file("stdout.txt"));
        char* port = lib.GetPortaSAT(kSerialA, 1, kCode);
        char* map = lib.GetMapaPortasSAT(kCode);
        std::string reply = text(lib.ConsultarSAT(3));
        EXPECT_EQ(out.finish(), "");
        EXPECT_EQ(port, nullptr);
        EXPECT_EQ(map, nullptr);
        EXPECT_EQ(reply, kPortFailure);

        std::vector<std::string> expected = {"Entered GetPortaSAT(900000001) @ " + pid + "\r\r\n"};
        expected = concat(expected, bench.trace);
        if (!bench.walk_fails)
            expected.push_back("Exiting GetPortaSAT(900000001) @ " + pid + "\r\r\n");
        expected.push_back("Entered GetMapaPortasSAT @ " + pid + "\r\r\n");
        expected = concat(expected, bench.trace);
        if (!bench.walk_fails) expected.push_back("Exiting GetMapaPortasSAT @ " + pid + "\r\r\n");
        expected = concat(expected, bench.trace);
        expected.push_back("getFirts\r\n");
        if (bench.walk_fails)
            expected.push_back("TORVEX n\xE3o encontrou um SAT KAVRO no barramento USB!\r\n");
        EXPECT_EQ(discovery_entries(log()), expected) << log();
    }

    // A port chosen before stays chosen: nothing was tried.
    sysfs.machine();
    sysfs.foreign_adapter();
    select_port(9);
    EXPECT_EQ(lib.GetPortaSAT(kSerialA, 1, kCode), nullptr);
    EXPECT_EQ(lib.GetMapaPortasSAT(kCode), nullptr);
    std::remove("sat.log");
    EXPECT_EQ(text(lib.ConsultarSAT(4)), kPortFailure);
    std::vector<std::string> entries = entry_texts(log());
    ASSERT_GE(entries.size(), 2u);
    EXPECT_EQ(entries[1], temp.file("COM9")) << log();
}

}  // namespace
}  // namespace torvex::e2e
