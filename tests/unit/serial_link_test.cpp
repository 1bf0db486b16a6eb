// SPDX-License-Identifier: MIT
#include <ostream>
#include <climits>
#include <memory>
#include <string>

#include "library_fixture.h"

namespace torvex::testing {
namespace {

// Drives SerialLink through choosing, opening and closing a port, with a scripted port and a
// counting discovery in place of real devices. A name comes either from select_port_number or,
// while it is empty, from discovery; OpenSatPort then opens it and leaves its outcome in the error
// record and the log. The name outlives close(), so a later open uses it again. The counters and
// the list of opened paths add up over a test, so expected values include its earlier steps.
const std::string kPortError = "Erro ao tentar abrir a porta de comunicacao!!";

// Discovery that finds `discovered`, when it is not empty, and counts the asks.
struct CountingDiscovery final : PortDiscovery {
    bool find_sat_port(std::string& name) override {
        // Counted before the outcome is known, so searches that find nothing are included.
        ++asks;
        if (discovered.empty()) return false;
        name = discovered;
        return true;
    }
    int asks = 0;
    std::string discovered;
};

class SerialLinkTest : public LibraryTest {
protected:
    void SetUp() override {
        // The base class comes first: the link below is built from the library's log and error
        // record.
        LibraryTest::SetUp();
        log_to_memory();
        // A separate link, but one that writes to the library's log and error record, which is
        // where the tests read its results.
        link_ = std::make_unique<SerialLink>(fakes.port, &discovery_, library->log,
                                             library->last_error);
    }
    SerialLink& link() { return *link_; }

    // Declared before link_, so it is destroyed after the link that was given its address.
    CountingDiscovery discovery_;
    int& discoveries = discovery_.asks;
    std::string& discovered = discovery_.discovered;
    std::unique_ptr<SerialLink> link_;
};

// The port opener's table: each way through it, its record and its log entries.
struct OpenCase {
    const char* name;
    bool select;
    // Selects the one ScriptedPort flag the case turns on; null leaves every step working.
    bool ScriptedPort::*fail;
    bool opened;
    // The code expected in the record; 0 goes with an empty text, any other with kPortError.
    int32_t code;
    const char* failure_entry;  // after the three "porta: " entries; null for none
    friend void PrintTo(const OpenCase& c, std::ostream* os) { *os << c.name; }
};

class PortOpener : public SerialLinkTest, public ::testing::WithParamInterface<OpenCase> {};

// Without a name nothing is logged, as the "porta: " entries belong to an actual attempt to open a
// port.
TEST_P(PortOpener, RecordAndLogEntries) {
    const OpenCase& c = GetParam();
    if (c.select) link().select_port_number(3);
    if (c.fail) fakes.port.*c.fail = true;
    // A leftover record that success and failure alike must overwrite.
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

// Only a missing name or a failed open makes the call fail. When line settings, purge, flush or
// time-outs fail, the port stays open with code 0 and the log entry is the only trace.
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
        // Empties the in-memory log, so each case is compared with the entries of a single open.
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
    // Plants an old failure: finding the port already open counts as success and must clear the
    // record, without a second open or a log entry.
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

    discovered = "COM7";
    EXPECT_TRUE(link().OpenSatPort());
    EXPECT_STREQ(link().selected_name(), "COM7");
    EXPECT_EQ(fakes.port.opened_paths.back(), "\\\\.\\COM7");
    // Needed before another port is chosen, since OpenSatPort returns at once while one is open.
    link().close();

    // A name the caller chose is never replaced, even when that port fails to open.
    link().select_port_number(3);
    fakes.port.fail_open = true;
    EXPECT_FALSE(link().OpenSatPort());
    EXPECT_FALSE(link().OpenSatPort());
    // Two failed searches and the one that found COM7 make three; the failed opens of COM3 add
    // none.
    EXPECT_EQ(discoveries, 3);
    EXPECT_STREQ(link().selected_name(), "COM3");
}

TEST_F(SerialLinkTest, ADiscoveredPortThatVanishedIsLookedForAgainOnce) {
    discovered = "COM7";
    EXPECT_TRUE(link().OpenSatPort());
    link().close();
    EXPECT_EQ(discoveries, 1);

    // Unplugged and back as COM8: one more discovery, and the call goes on there.
    fakes.port.absent = {"\\\\.\\COM7"};
    discovered = "COM8";
    EXPECT_TRUE(link().OpenSatPort());
    EXPECT_EQ(discoveries, 2);
    EXPECT_STREQ(link().selected_name(), "COM8");
    // The first open, the failed attempt on the vanished COM7, then COM8 within the same call.
    EXPECT_EQ(fakes.port.opened_paths,
              (std::vector<std::string>{"\\\\.\\COM7", "\\\\.\\COM7", "\\\\.\\COM8"}));
    link().close();

    // Not back yet: each call looks once, and keeps the name until it is.
    fakes.port.absent.push_back("\\\\.\\COM8");
    discovered.clear();
    EXPECT_FALSE(link().OpenSatPort());
    EXPECT_FALSE(link().OpenSatPort());
    // The two searches so far plus one for each failed call.
    EXPECT_EQ(discoveries, 4);
    EXPECT_STREQ(link().selected_name(), "COM8");
    EXPECT_EQ(library->last_error.code(), kErrorPortNotOpened);
}

TEST_F(SerialLinkTest, DiscoveredNameThatDoesNotFitIsNotTaken) {
    // One character over the limit of nine, so the name stays empty and no open is tried.
    discovered = "ttyACM1234";  // 10 characters
    EXPECT_FALSE(link().OpenSatPort());
    EXPECT_STREQ(link().selected_name(), "");
    EXPECT_EQ(fakes.port.opens, 0);
}

TEST_F(SerialLinkTest, NameKeptAfterFailedOpen) {
    link().select_port_number(3);
    fakes.port.fail_open = true;
    EXPECT_FALSE(link().OpenSatPort());
    EXPECT_FALSE(link().OpenSatPort());
    EXPECT_STREQ(link().selected_name(), "COM3");
    EXPECT_EQ(fakes.port.opened_paths,
              (std::vector<std::string>{"\\\\.\\COM3", "\\\\.\\COM3"}));
    // A port the caller chose is tried again under its own name and does not set off a search,
    // unlike one that discovery found.
    EXPECT_EQ(discoveries, 0);
}

struct SelectCase {
    int number;
    const char* selected;  // what the name is after selecting (COM1 before)
    bool accepted;    friend void PrintTo(const SelectCase& c, std::ostream* os) { *os << c.number; }
};

class SelectPort : public SerialLinkTest, public ::testing::WithParamInterface<SelectCase> {};

TEST_P(SelectPort, NameFitsNineCharactersOrIsRefused) {
    // Gives a refused number an earlier name to leave in place; otherwise an untouched name would
    // look the same as a cleared one.
    link().select_port_number(1);
    EXPECT_EQ(link().select_port_number(GetParam().number), GetParam().accepted);
    EXPECT_STREQ(link().selected_name(), GetParam().selected);
}

// "COM" takes three of the nine characters and leaves six for the number, sign included: 999999
// and -99999 just fit, 1000000 and -100000 need a tenth. INT_MIN would need fourteen.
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
    // Returns false without calling the port's own close, as the zero count below confirms.
    EXPECT_FALSE(link().close());  // nothing open
    EXPECT_EQ(fakes.port.closes, 0);

    link().select_port_number(3);
    ASSERT_TRUE(link().OpenSatPort());
    EXPECT_TRUE(link().close());
    EXPECT_FALSE(link().is_open());
    EXPECT_STREQ(link().selected_name(), "COM3");  // the next command opens it again

    ASSERT_TRUE(link().OpenSatPort());
    fakes.port.fail_close = true;
    EXPECT_FALSE(link().close());
    // A failed close is reported, yet the link still counts as closed, so the next command starts
    // with a new open.
    EXPECT_FALSE(link().is_open());
}

}  // namespace
}  // namespace torvex::testing
