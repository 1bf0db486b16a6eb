// SPDX-License-Identifier: MIT
#include <ostream>
#include <climits>
#include <memory>
#include <string>

#include "library_fixture.h"

namespace torvex::testing {
namespace {

// Runs a SerialLink against a scripted port and a list of attached SATs, and checks which path is
// opened, what the last-error record holds and what is logged. A test picks a name with
// select_port_number or attaches SATs for discovery, calls OpenSatPort, then reads the outcome
// from fakes.port, library->last_error and log_text(). An open link answers OpenSatPort without
// touching the port, so a test closes it before a second open that is meant to reach the port. Log
// entries pile up in the fake files, which is why several tests clear them just before the part
// they compare.
const std::string kPortError = "Erro ao tentar abrir a porta de comunicacao!!";

// Discovery over a list of attached SATs (serial number, port name) in member
// order, counting what it is asked.
struct FakeDiscovery final : PortDiscovery {
    // The ask is counted before the empty check, so a search that finds nothing still shows in the
    // count. On failure both outputs keep what the caller had in them.
    bool find_sat_port(std::string& name, std::string& serial) override {
        ++asks;
        if (sats.empty()) return false;
        serial = sats.front().first;
        name = sats.front().second;
        return true;
    }
    bool find_sat_with_serial(const std::string& serial, std::string& name) override {
        ++serial_asks;
        for (const auto& sat : sats)
            if (sat.first == serial) {
                name = sat.second;
                return true;
            }
        return false;
    }
    // Both halves must match: with sats = {{"S2", "COM7"}}, asking whether COM7 belongs to S1
    // gives false although the port exists.
    bool is_port_of(const std::string& name, const std::string& serial) override {
        ++checks;
        for (const auto& sat : sats)
            if (sat.first == serial && sat.second == name) return true;
        return false;
    }
    // Serial number first, port name second, the reverse of find_sat_port's parameters.
    std::vector<std::pair<std::string, std::string>> sats;
    int asks = 0, serial_asks = 0, checks = 0;
};

class SerialLinkTest : public LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        log_to_memory();
        // This link is separate from library->link but reports into the library's log and
        // last-error record, so it is built here, once the base set-up has run, and not in a
        // member initializer.
        link_ = std::make_unique<SerialLink>(fakes.port, &discovery_, &configuration_,
                                             library->log, library->last_error);
    }
    SerialLink& link() { return *link_; }
    void attach(const std::string& serial, const std::string& port) {
        discovery_.sats.push_back({serial, port});
    }

    // Declared before link_, which holds a pointer to it: members are destroyed in reverse order,
    // so the link goes first.
    FakeDiscovery discovery_;
    int& discoveries = discovery_.asks;
    PortConfiguration configuration_{fakes.process, fakes.files};
    std::unique_ptr<SerialLink> link_;
};

// The port opener's table: each way through it, its record and its log entries.
struct OpenCase {
    const char* name;
    bool select;
    // Names the ScriptedPort flag to raise for this row; null raises none.
    bool ScriptedPort::*fail;
    bool opened;
    int32_t code;
    const char* failure_entry;  // after the three "porta: " entries; null for none
    friend void PrintTo(const OpenCase& c, std::ostream* os) { *os << c.name; }
};

class PortOpener : public SerialLinkTest, public ::testing::WithParamInterface<OpenCase> {};

TEST_P(PortOpener, RecordAndLogEntries) {
    const OpenCase& c = GetParam();
    // A row that selects nothing leaves the name empty, and no SAT is attached, so the open fails
    // before any port path is tried and logs nothing.
    if (c.select) link().select_port_number(3);
    if (c.fail) fakes.port.*c.fail = true;
    // With a stale record in place, the rows that expect code 0 and an empty text prove that a
    // successful open clears it.
    library->last_error.set(77, "stale");

    EXPECT_EQ(link().OpenSatPort(), c.opened);
    EXPECT_EQ(link().is_open(), c.opened);
    EXPECT_EQ(library->last_error.code(), c.code);
    EXPECT_EQ(library->last_error.text(), c.code ? kPortError : "");
    std::string expected;
    if (c.select) expected = logged({"porta: ", "\\\\.\\COM3", "\r\n"});
    if (c.failure_entry) expected += logged({c.failure_entry});
    EXPECT_EQ(log_text(), expected);
}

// A missing name or a failed open gives code 1. The steps after the open (line settings, purge,
// flush, timeouts) may each fail with just a log entry: the port stays open and the code is 0.
INSTANTIATE_TEST_SUITE_P(
    Table, PortOpener,
    ::testing::Values(OpenCase{"NoNameNoDevice", false, nullptr, false, 1, nullptr},
                      OpenCase{"OpenFails", true, &ScriptedPort::fail_open, false, 1,
                               "Motivo: No such file or directory (2)"},
                      OpenCase{"LineSettingsFail", true, &ScriptedPort::fail_line_settings, true,
                               0, "SetCommState Error"},
                      OpenCase{"PurgeFails", true, &ScriptedPort::fail_purge, true, 0,
                               "PurgeComm Error"},
                      OpenCase{"FlushFails", true, &ScriptedPort::fail_flush, true, 0,
                               "FlushFileBuffers Error"},
                      OpenCase{"TimeoutsFail", true, &ScriptedPort::fail_timeouts, true, 0,
                               "SetCommTimeouts Error"},
                      OpenCase{"Opened", true, nullptr, true, 0, nullptr}),
    [](const ::testing::TestParamInfo<OpenCase>& info) { return info.param.name; });

// A failed open logs the system's reason after the opener's entries, as the
// system gave it (a Windows text in the ANSI code page included); the record and
// every other entry stay as they were.
TEST_F(SerialLinkTest, FailedOpenLogsTheSystemsReason) {
    // The last case has a number but no text: the entry is then "Motivo: (1167)", with a single
    // space before the bracket.
    const struct {
        SystemResult failure;
        const char* entry;
    } cases[] = {
        {SystemResult::failure(13, "Permission denied"), "Motivo: Permission denied (13)"},
        {SystemResult::failure(16, "Device or resource busy"), "Motivo: Device or resource busy (16)"},
        {SystemResult::failure(2, "O sistema n\xE3o pode encontrar o arquivo especificado."),
         "Motivo: O sistema n\xE3o pode encontrar o arquivo especificado. (2)"},
        {SystemResult::failure(1167, ""), "Motivo: (1167)"},
    };
    link().select_port_number(3);
    fakes.port.fail_open = true;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        // The log is emptied for each case, or the entries of the earlier ones would be part of
        // the comparison.
        fakes.files.files.clear();
        fakes.port.open_error = c.failure;
        EXPECT_FALSE(link().OpenSatPort());
        EXPECT_EQ(library->last_error.code(), 1);
        EXPECT_EQ(library->last_error.text(), kPortError);
        EXPECT_EQ(log_text(), logged({"porta: ", "\\\\.\\COM3", "\r\n", c.entry}));
    }
}

TEST_F(SerialLinkTest, AlreadyOpenIsNotTouchedAgain) {
    link().select_port_number(3);
    ASSERT_TRUE(link().OpenSatPort());
    fakes.files.files.clear();
    // An error planted while the port is open: the next OpenSatPort must clear it even though it
    // opens nothing.
    library->last_error.set(1, kPortError.c_str());

    EXPECT_TRUE(link().OpenSatPort());
    EXPECT_EQ(fakes.port.opens, 1);
    EXPECT_EQ(library->last_error.code(), 0);
    EXPECT_STREQ(library->last_error.text(), "");
    EXPECT_EQ(log_text(), "");
}

TEST_F(SerialLinkTest, DiscoveryAskedWhileTheNameIsEmpty) {
    EXPECT_FALSE(link().OpenSatPort());
    EXPECT_FALSE(link().OpenSatPort());
    EXPECT_EQ(discoveries, 2);
    EXPECT_EQ(fakes.port.opens, 0);

    attach("S1", "COM7");
    EXPECT_TRUE(link().OpenSatPort());
    EXPECT_STREQ(link().selected_name(), "COM7");
    EXPECT_EQ(fakes.port.opened_paths.back(), "\\\\.\\COM7");
    // Without this close the next OpenSatPort would return true at once and the failing COM3 would
    // never be tried.
    link().close();

    // A name the caller chose is never replaced, even when that port fails to open.
    link().select_port_number(3);
    fakes.port.fail_open = true;
    EXPECT_FALSE(link().OpenSatPort());
    EXPECT_FALSE(link().OpenSatPort());
    // Two empty searches and the one that found COM7 make 3; the two failed opens of COM3 add
    // none.
    EXPECT_EQ(discoveries, 3);
    EXPECT_STREQ(link().selected_name(), "COM3");
}

// A discovered port is checked before each use; its SAT is followed by serial
// number, and no other device is ever opened in its place.
TEST_F(SerialLinkTest, ADiscoveredSatIsFollowedBySerialNumber) {
    // S1 is first in the list, so discovery settles on COM7. S2 is there as the device that could
    // wrongly be opened instead.
    attach("S1", "COM7");
    attach("S2", "COM8");
    ASSERT_TRUE(link().OpenSatPort());
    link().close();
    ASSERT_TRUE(link().OpenSatPort());  // still S1's port: no discovery
    link().close();
    EXPECT_EQ(discoveries, 1);
    // The first open takes its name straight from discovery and checks nothing; the second asks
    // is_port_of once, and a yes makes a search by serial number needless.
    EXPECT_EQ(discovery_.checks, 1);
    EXPECT_EQ(discovery_.serial_asks, 0);

    // S1 unplugged; COM7 now belongs to S2 (or to a pin pad): neither is taken.
    discovery_.sats = {{"S2", "COM7"}};
    fakes.files.files.clear();
    // Each of these calls finds that COM7 is not S1's, searches for S1 by serial number and fails,
    // which gives two log entries and one serial_asks per call. The old name is kept, so the next
    // call can start the same way.
    EXPECT_FALSE(link().OpenSatPort());
    EXPECT_FALSE(link().OpenSatPort());
    EXPECT_EQ(library->last_error.code(), kErrorPortNotOpened);
    EXPECT_EQ(fakes.port.opens, 2) << "nothing opened while S1 is away";
    EXPECT_EQ(discoveries, 1) << "the first SAT is not looked for again";
    EXPECT_EQ(discovery_.serial_asks, 2);
    EXPECT_STREQ(link().selected_name(), "COM7");
    EXPECT_EQ(log_text(),
              logged({"Porta COM7 n\xE3o \xE9 mais do SAT S1: procurando-o novamente",
                      "SAT S1 n\xE3o encontrado no barramento USB",
                      "Porta COM7 n\xE3o \xE9 mais do SAT S1: procurando-o novamente",
                      "SAT S1 n\xE3o encontrado no barramento USB"}));

    // Back under another name: the next call goes there, and stays.
    attach("S1", "COM9");
    // The check of COM7 against S1 fails once more, but the search now returns COM9. The open
    // after the close finds COM9 still S1's, so the path list ends with COM9 twice.
    EXPECT_TRUE(link().OpenSatPort());
    link().close();
    EXPECT_TRUE(link().OpenSatPort());
    EXPECT_STREQ(link().selected_name(), "COM9");
    EXPECT_EQ(fakes.port.opened_paths,
              (std::vector<std::string>{"\\\\.\\COM7", "\\\\.\\COM7", "\\\\.\\COM9", "\\\\.\\COM9"}));
}

TEST_F(SerialLinkTest, ADiscoveredPortThatStillBelongsToItsSatButFailsIsNotReplaced) {
    attach("S1", "COM7");
    attach("S2", "COM8");
    ASSERT_TRUE(link().OpenSatPort());
    link().close();
    // Just this path is missing; COM8 is not, so ending on COM7 shows that S2's port was not taken
    // as a substitute.
    fakes.port.absent = {"\\\\.\\COM7"};
    fakes.files.files.clear();
    EXPECT_FALSE(link().OpenSatPort());
    EXPECT_EQ(fakes.port.opened_paths.back(), "\\\\.\\COM7");
    // One group of "porta: " entries means one attempt: the search after the failure still leads
    // to COM7, and it is not opened a second time in the same call.
    EXPECT_EQ(log_text(), logged({"porta: ", "\\\\.\\COM7", "\r\n",
                                  "Motivo: No such file or directory (2)",
                                  "Porta COM7 n\xE3o abriu: procurando o SAT novamente"}));
    EXPECT_EQ(discoveries, 1);
    EXPECT_STREQ(link().selected_name(), "COM7");
}

// The name is refused whole, not shortened: a cut name could point to another device. The
// selection stays empty and the port is not touched.
TEST_F(SerialLinkTest, DiscoveredNameThatDoesNotFitIsNotTaken) {
    attach("S1", "ttyACM1234");  // 10 characters
    EXPECT_FALSE(link().OpenSatPort());
    EXPECT_STREQ(link().selected_name(), "");
    EXPECT_EQ(fakes.port.opens, 0);
}

// The selection as a whole comes back, the discovered SAT's serial number with it.
TEST_F(SerialLinkTest, ASelectionPutBackIsFollowedAsBefore) {
    attach("S1", "COM7");
    ASSERT_TRUE(link().OpenSatPort());
    link().close();
    const SerialLink::Selection saved = link().selection();
    link().select_port_number(3);
    link().restore(saved);
    // S1 has moved since the selection was saved. With the name alone the link would try COM7
    // again; the serial number restored with it leads to COM9.
    discovery_.sats = {{"S1", "COM9"}};
    EXPECT_TRUE(link().OpenSatPort());
    EXPECT_EQ(fakes.port.opened_paths.back(), "\\\\.\\COM9");
}

TEST_F(SerialLinkTest, NameKeptAfterFailedOpen) {
    link().select_port_number(3);
    fakes.port.fail_open = true;
    EXPECT_FALSE(link().OpenSatPort());
    EXPECT_FALSE(link().OpenSatPort());
    EXPECT_STREQ(link().selected_name(), "COM3");
    EXPECT_EQ(fakes.port.opened_paths,
              (std::vector<std::string>{"\\\\.\\COM3", "\\\\.\\COM3"}));
    EXPECT_EQ(discoveries, 0);
}

struct SelectCase {
    int number;
    const char* selected;  // what the name is after selecting (COM1 before)
    bool accepted;    friend void PrintTo(const SelectCase& c, std::ostream* os) { *os << c.number; }
};

class SelectPort : public SerialLinkTest, public ::testing::WithParamInterface<SelectCase> {};

TEST_P(SelectPort, NameFitsNineCharactersOrIsRefused) {
    // Starting from COM1 makes a refusal visible: the earlier name must survive it.
    link().select_port_number(1);
    EXPECT_EQ(link().select_port_number(GetParam().number), GetParam().accepted);
    EXPECT_STREQ(link().selected_name(), GetParam().selected);
}

// "COM" takes three of the nine characters, leaving six for the number and its sign: 999999 and
// -99999 fit, while 1000000 and -100000 need seven and are refused.
INSTANTIATE_TEST_SUITE_P(Numbers, SelectPort,
                         ::testing::Values(SelectCase{3, "COM3", true},
                                           SelectCase{12, "COM12", true},
                                           SelectCase{0, "COM0", true},
                                           SelectCase{-1, "COM-1", true},
                                           SelectCase{999999, "COM999999", true},
                                           SelectCase{-99999, "COM-99999", true},
                                           SelectCase{1000000, "COM1", false},
                                           SelectCase{-100000, "COM1", false},
                                           SelectCase{INT_MIN, "COM1", false}));

TEST_F(SerialLinkTest, SelectedPortTakesEffectAtTheNextOpen) {
    link().select_port_number(12);
    EXPECT_EQ(fakes.port.opens, 0);
    EXPECT_TRUE(link().OpenSatPort());
    EXPECT_EQ(fakes.port.opened_paths.back(), "\\\\.\\COM12");
}

TEST_F(SerialLinkTest, CloseReportsTheHandleClose) {
    EXPECT_FALSE(link().close());  // nothing open
    EXPECT_EQ(fakes.port.closes, 0);

    link().select_port_number(3);
    ASSERT_TRUE(link().OpenSatPort());
    EXPECT_TRUE(link().close());
    EXPECT_FALSE(link().is_open());
    EXPECT_STREQ(link().selected_name(), "COM3");  // the next command opens it again

    ASSERT_TRUE(link().OpenSatPort());
    // A failed close is reported as false, yet the link no longer counts as open afterwards.
    fakes.port.fail_close = true;
    EXPECT_FALSE(link().close());
    EXPECT_FALSE(link().is_open());
}

}  // namespace
}  // namespace torvex::testing
