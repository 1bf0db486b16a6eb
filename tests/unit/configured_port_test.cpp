// SPDX-License-Identifier: MIT
// The port named by configuration (TORVEX_PORTA, PortaSAT) and where it stands
// among the ways of choosing a port; the paths that port names open.
#include <cstdlib>
#include <string>
#include <vector>

#include "discovery_fixture.h"
#include "platform/posix/posix_platform.h"
#include "support/port_name.h"

namespace torvex::testing {
namespace {

const char kIni[] = "sattavio.ini";

class ConfiguredPortTest : public DiscoveryTest {
protected:
    void SetUp() override {
        DiscoveryTest::SetUp();
        usb.members = {sat_member("900000001", "COM5")};  // what discovery would find
    }
    void set_variable(const char* value) { fakes.process.environment["TORVEX_PORTA"] = value; }
    void set_ini(const std::string& text) { fakes.files.files[kIni] = text; }
    // The paths the link opened, in order.
    const std::vector<std::string>& opened() const { return fakes.port.opened_paths; }
    bool open_and_close() {
        bool opened = library->link.OpenSatPort();
        library->link.close();
        return opened;
    }
};

TEST_F(ConfiguredPortTest, WhichPortAnOpenUses) {
    const struct {
        const char* what;
        const char* variable;  // null: not set
        const char* ini;
        int chosen;  // AbreSerialSAT's number, 0 for no call
        const char* path;
    } cases[] = {
        {"nothing configured: discovery", nullptr, "", 0, "\\\\.\\COM5"},
        {"the key", nullptr, "[SAT]\r\nPortaSAT=COM8\r\n", 0, "\\\\.\\COM8"},
        {"the variable", "COM9", "", 0, "\\\\.\\COM9"},
        {"the variable wins over the key", "COM9", "PortaSAT=COM8\r\n", 0, "\\\\.\\COM9"},
        {"an empty variable leaves the key", " ", "PortaSAT=COM8\r\n", 0, "\\\\.\\COM8"},
        {"blanks around the variable's name", " COM9 \t", "", 0, "\\\\.\\COM9"},
        {"an empty key: discovery", nullptr, "PortaSAT=\r\n", 0, "\\\\.\\COM5"},
        {"a commented key: discovery", nullptr, "; PortaSAT=COM8\r\n", 0, "\\\\.\\COM5"},
        {"AbreSerialSAT wins over both", "COM9", "PortaSAT=COM8\r\n", 3, "\\\\.\\COM3"},
        {"a device name as it is", "\\\\.\\COM12", "", 0, "\\\\.\\COM12"},
        {"a named pipe as it is", nullptr, "PortaSAT=\\\\.\\pipe\\torvex-sim\r\n", 0,
         "\\\\.\\pipe\\torvex-sim"},
        {"a name longer than a COM name", "COM1234567890", "", 0, "\\\\.\\COM1234567890"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(library->load());
        fakes.process.environment.clear();
        if (c.variable) set_variable(c.variable);
        set_ini(c.ini);
        if (c.chosen) library->link.select_port_number(c.chosen);
        EXPECT_TRUE(open_and_close());
        ASSERT_FALSE(opened().empty());
        EXPECT_EQ(opened().back(), c.path);
        EXPECT_EQ(library->last_error.code(), 0);
        library->unload();
        library = std::make_unique<Library>(fakes.platform());
    }
}

// The user named a port: when it does not open, no other port is tried.
TEST_F(ConfiguredPortTest, AConfiguredPortThatDoesNotOpenIsAPortFailure) {
    set_ini("PortaSAT=COM8\r\n");
    fakes.port.absent = {"\\\\.\\COM8"};
    usb.calls.clear();
    EXPECT_FALSE(library->link.OpenSatPort());
    EXPECT_EQ(library->last_error.code(), kErrorPortNotOpened);
    EXPECT_STREQ(library->last_error.text(), kPortErrorText);
    EXPECT_EQ(opened(), (std::vector<std::string>{"\\\\.\\COM8"}));
    EXPECT_TRUE(usb.calls.empty()) << "no discovery";
    EXPECT_EQ(entries(), (std::vector<std::string>{
                             "porta: ", "\\\\.\\COM8", "\r\n",
                             "Motivo: No such file or directory (2)",
                             "Porta de PortaSAT (COM8) n\xE3o abriu: o SAT n\xE3o \xE9 procurado "
                             "no barramento USB"}));
    EXPECT_STREQ(library->link.selected_name(), "") << "the configured name is not selected";
}

// The configuration is read at every open: a POS that edits it, or a SAT found
// before the key was written, never keeps an old choice.
TEST_F(ConfiguredPortTest, ReadAgainAtEveryOpen) {
    EXPECT_TRUE(open_and_close());  // discovery: COM5
    set_ini("PortaSAT=COM8\r\n");
    EXPECT_TRUE(open_and_close());
    set_variable("COM9");
    EXPECT_TRUE(open_and_close());
    fakes.process.environment.clear();
    fakes.files.files.erase(kIni);
    EXPECT_TRUE(open_and_close());  // back to the SAT discovery found
    EXPECT_EQ(opened(), (std::vector<std::string>{"\\\\.\\COM5", "\\\\.\\COM8", "\\\\.\\COM9",
                                                  "\\\\.\\COM5"}));
}

TEST(PortPaths, WindowsAndPosixForms) {
    EXPECT_EQ(windows_device_path("COM3"), "\\\\.\\COM3");
    EXPECT_EQ(windows_device_path("COM12"), "\\\\.\\COM12");
    EXPECT_EQ(windows_device_path("\\\\.\\COM12"), "\\\\.\\COM12");
    EXPECT_EQ(windows_device_path("\\\\.\\pipe\\torvex"), "\\\\.\\pipe\\torvex");
    EXPECT_EQ(posix_device_path("/dev", "ttyACM0"), "/dev/ttyACM0");
    EXPECT_EQ(posix_device_path("/tmp/sat", "COM5"), "/tmp/sat/COM5");
    EXPECT_EQ(posix_device_path("/tmp/sat", "/dev/pts/3"), "/dev/pts/3");
    EXPECT_EQ(posix_device_path("/dev", "serial/by-id/usb-SAT"), "/dev/serial/by-id/usb-SAT");

    PosixSerialPort port;
    setenv("TORVEX_DEV_DIR", "/tmp/sat", 1);
    EXPECT_EQ(port.device_path("COM5"), "/tmp/sat/COM5");
    EXPECT_EQ(port.device_path("/dev/ttyUSB0"), "/dev/ttyUSB0");
    unsetenv("TORVEX_DEV_DIR");
}

}  // namespace
}  // namespace torvex::testing
