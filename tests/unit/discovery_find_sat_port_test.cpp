// SPDX-License-Identifier: MIT
// The automatic discovery, the candidate walk it shares with the probing
// exports, and the USB trace, on a fake enumerator.
#include <string>
#include <vector>

#include "link/usb_discovery.h"
#include "discovery_fixture.h"

namespace torvex::testing {
namespace {

// Expected only when the ports class itself cannot be looked up. A walk that runs to its end
// without a SAT logs no such entry, as the first test below shows.
const char kNotFound[] = "TORVEX n\xE3o encontrou um SAT KAVRO no barramento USB!\n";
// Differs from kNotFound by the three dots before the exclamation mark. It marks a search ended by
// a candidate whose hardware identifier is not the SAT's.
const char kForeign[] = "TORVEX n\xE3o encontrou um SAT KAVRO no barramento USB...!\n";

class FindSatPortTest : public DiscoveryTest {
protected:
    bool find(std::string& port) {
        return FindSatPort(&usb, library->log, fakes.console, port);
    }
    std::string find() {
        std::string port;
        return find(port) ? port : std::string("<none>");
    }
};

TEST_F(FindSatPortTest, NoSatAttachedLogsTraceAndGetFirtsOnly) {
    // A device of another vendor leaves just its instance identifier in the trace; its hardware
    // identifier is not among the expected entries.
    usb.bus = {{"USB\\VID_046D&PID_C52B\\5&1A2B3C&0&2", "USB\\VID_046D&PID_C52B&REV_1201"}};
    usb.members = {{"ACPI\\PNP0501\\1", "COM1"}};
    EXPECT_EQ(find(), "<none>");
    EXPECT_EQ(entries(), (std::vector<std::string>{"USB\\VID_046D&PID_C52B\\5&1A2B3C&0&2",
                                                   "getFirts\n"}));
    EXPECT_EQ(fakes.console.text, "");
    EXPECT_FALSE(usb.called("key 0"));  // not a candidate: its key is never opened
    EXPECT_EQ(usb.open_walks, 0);
}

TEST_F(FindSatPortTest, FirstSatInMemberOrderWins) {
    // Members are numbered from 0, so ABC123 is member 1 and XYZ789 is member 2. The "key 2" check
    // below proves that the search stopped at the first SAT instead of collecting both.
    usb.members = {{"ACPI\\PNP0501\\1", "COM1"}, sat_member("ABC123", "COM5"),
                   sat_member("XYZ789", "COM7")};
    EXPECT_EQ(find(), "COM5");
    EXPECT_EQ(fakes.console.text, "Port: COM5   Serial number: ABC123\n");
    EXPECT_EQ(entries(), (std::vector<std::string>{"getFirts\n", "USB\\VID_0525&PID_A4A7&REV_0100"}));
    EXPECT_FALSE(usb.called("key 2"));
    // The search returns from the middle of the walk here, and the walk must be closed on that
    // path as well as at the end of the list.
    EXPECT_EQ(usb.open_walks, 0);
}

// The first candidate's case decides; a plain SAT on COM7 follows it.
struct FirstCandidateCase {
    const char* name;
    FakeMember first;
    const char* found;
    std::vector<std::string> log;  // after "getFirts\n"
};

// Works on a copy, so a change made for one case does not reach the next. The lambdas capture
// nothing, which is what lets them convert to a plain function pointer.
FakeMember with(FakeMember m, void (*change)(FakeMember&)) {
    change(m);
    return m;
}

TEST_F(FindSatPortTest, FirstCandidateCases) {
    const FakeMember sat = sat_member("S1", "COM4");
    const std::string upper = "USB\\VID_0525&PID_A4A7&REV_0100";
    // The log tells how far the first candidate got. With an empty port name, its hardware
    // identifier is logged, then the reason for skipping it, then S2's identifier, so upper
    // appears twice. With a key that does not open, upper appears once, from S2. The length limit
    // is tried on both sides: COM123456 has 9 characters and is returned, COM1234567 has 10 and is
    // skipped.
    const std::vector<FirstCandidateCase> cases = {
        {"composite interface is never a candidate",
         with(sat, [](FakeMember& m) { m.instance_id = "USB\\VID_0525&PID_A4A7&MI_00\\6&2AD4D4E&0&0000"; }),
         "COM7", {upper}},
        {"lower-case prefix is not the SAT's",
         with(sat, [](FakeMember& m) { m.instance_id = "usb\\vid_0525&pid_a4a7\\S1"; }), "COM7", {upper}},
        {"mixed-case hardware identifier accepted",
         with(sat, [](FakeMember& m) { m.hardware_id = "USB\\Vid_0525&Pid_a4a7&Rev_0100"; }), "COM4",
         {"USB\\Vid_0525&Pid_a4a7&Rev_0100"}},
        {"unreadable hardware identifiers accepted without the check",
         with(sat, [](FakeMember& m) { m.hardware_id_readable = false; }), "COM4", {}},
        {"foreign hardware identifier ends the search",
         with(sat, [](FakeMember& m) { m.hardware_id = "USB\\VID_1234&PID_5678&REV_0100"; }), "<none>",
         {"USB\\VID_1234&PID_5678&REV_0100", kForeign}},
        {"other lower-case form is foreign",
         with(sat, [](FakeMember& m) { m.hardware_id = "usb\\vid_0525&pid_a4a7"; }), "<none>",
         {"usb\\vid_0525&pid_a4a7", kForeign}},
        {"device key that does not open is passed over silently",
         with(sat, [](FakeMember& m) { m.key_opens = false; }), "COM7", {upper}},
        {"no readable port name",
         with(sat, [](FakeMember& m) { m.port_name_readable = false; }), "COM7",
         {upper, "Porta ignorada: USB\\VID_0525&PID_A4A7\\S1 sem PortName leg\xEDvel", upper}},
        {"empty port name", with(sat, [](FakeMember& m) { m.port_name = ""; }), "COM7",
         {upper, "Porta ignorada: USB\\VID_0525&PID_A4A7\\S1 com PortName vazio", upper}},
        {"port name of 10 characters",
         with(sat, [](FakeMember& m) { m.port_name = "COM1234567"; }), "COM7",
         {upper,
          "Porta ignorada: USB\\VID_0525&PID_A4A7\\S1 com PortName de mais de 9 caracteres: "
          "COM1234567",
          upper}},
        {"port name of 9 characters fits",
         with(sat, [](FakeMember& m) { m.port_name = "COM123456"; }), "COM123456", {upper}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Log and call list are emptied for each case; otherwise entries of the case before, or
        // its "key 1", would be taken for this one's.
        fakes.files.files.clear();
        usb.calls.clear();
        usb.members = {c.first, sat_member("S2", "COM7")};
        EXPECT_EQ(find(), c.found);
        std::vector<std::string> expected{"getFirts\n"};
        expected.insert(expected.end(), c.log.begin(), c.log.end());
        EXPECT_EQ(entries(), expected);
        EXPECT_EQ(usb.open_walks, 0);
        if (std::string(c.found) == "<none>") {
            // Member 1 is a good SAT, so an unopened key shows that a foreign identifier stops the
            // walk and does not merely skip one member.
            EXPECT_FALSE(usb.called("key 1"));
        }
    }
}

// "getFirts" comes before the lookup, so it is logged even when the lookup fails, and the
// not-found text follows it.
TEST_F(FindSatPortTest, ClassLookupFailure) {
    usb.fail_ports_class = true;
    EXPECT_EQ(find(), "<none>");
    EXPECT_EQ(entries(), (std::vector<std::string>{"getFirts\n", kNotFound}));
}

TEST_F(FindSatPortTest, TraceStopsAtTheFirstSat) {
    // Rows 1 to 3 fail one read later each time: the instance identifier, the description, the
    // hardware identifier. UNREAD leaves no entry, while NODESC and NOHWID leave their instance
    // identifier alone. G1 has the SAT's vendor but another product, so both its identifiers are
    // logged and the trace goes on to row 5, the SAT.
    usb.bus = {
        {"USB\\VID_046D&PID_C52B\\5&1", "USB\\VID_046D&PID_C52B&REV_1201"},
        {"USB\\VID_0525&PID_A4A7\\UNREAD", "", false},
        {"USB\\VID_0525&PID_0001\\NODESC", "USB\\VID_0525&PID_0001&REV_0100", true, false},
        {"USB\\VID_0525&PID_0002\\NOHWID", "", true, true, false},
        {"USB\\VID_0525&PID_0003\\G1", "USB\\VID_0525&PID_0003&REV_0100"},
        {"USB\\VID_0525&PID_A4A7\\900004019", "USB\\VID_0525&PID_A4A7&REV_0100"},
        {"USB\\VID_8086&PID_0001\\AFTER", "USB\\VID_8086&PID_0001"},
    };
    TraceUsbDevices(&usb, library->log);
    EXPECT_EQ(entries(), (std::vector<std::string>{
                             "USB\\VID_046D&PID_C52B\\5&1",
                             "USB\\VID_0525&PID_0001\\NODESC",
                             "USB\\VID_0525&PID_0002\\NOHWID",
                             "USB\\VID_0525&PID_0003\\G1",
                             "USB\\VID_0525&PID_0003&REV_0100",
                             "USB\\VID_0525&PID_A4A7\\900004019",
                             "USB\\VID_0525&PID_A4A7&REV_0100",
                         }));
    EXPECT_FALSE(usb.called("desc 0"));  // another vendor: no further reads
    EXPECT_FALSE(usb.called("bus 6"));
    EXPECT_EQ(usb.open_walks, 0);
}

// A device set that cannot be obtained is reported by one entry and the trace ends.
TEST_F(FindSatPortTest, TraceSetFailure) {
    usb.fail_usb_bus = true;
    TraceUsbDevices(&usb, library->log);
    EXPECT_EQ(entries(), (std::vector<std::string>{"hDevInfo == INVALID_HANDLE_VALUE \n"}));
}

TEST_F(FindSatPortTest, ThePortOpenerDiscoversOnceAPortIsSelected) {
    usb.members = {sat_member("ABC123", "COM5")};
    fakes.port.reply_with(reply_frame("000001|08000|SAT em opera\xE7\xE3o||"));
    exchange("ConsultarSAT", 1, nullptr, 2000);
    ASSERT_EQ(fakes.port.opened_paths.size(), 1u);
    EXPECT_EQ(fakes.port.opened_paths[0], "\\\\.\\COM5");
    EXPECT_STREQ(library->link.selected_name(), "COM5");

    // The first exchange has already walked the bus and printed its console line. Both records are
    // emptied so that the checks below see the second exchange alone.
    usb.calls.clear();
    fakes.console.text.clear();
    exchange("ConsultarSAT", 2, nullptr, 2000);
    // Only a quiet check that COM5 is still that SAT's: no trace, no console line.
    EXPECT_FALSE(usb.called("end bus")) << "a selected port is not looked for again";
    // Member 0 is the SAT on COM5; reading its port name is the trace the quiet check leaves in
    // the fake.
    EXPECT_TRUE(usb.called("port 0"));
    EXPECT_EQ(fakes.console.text, "");
    EXPECT_EQ(fakes.port.opened_paths.back(), "\\\\.\\COM5");
}

// A failed search must not be remembered, or a SAT plugged in later would never be found. The
// calls are cleared between the two opens, so "end ports" can only come from a second walk.
TEST_F(FindSatPortTest, NothingFoundLeavesTheSelectionEmptyAndAsksAgain) {
    EXPECT_FALSE(library->link.OpenSatPort());
    EXPECT_EQ(library->last_error.code(), kErrorPortNotOpened);
    EXPECT_STREQ(library->link.selected_name(), "");
    EXPECT_TRUE(fakes.port.opened_paths.empty());
    usb.calls.clear();
    EXPECT_FALSE(library->link.OpenSatPort());
    EXPECT_TRUE(usb.called("end ports"));
}

// The Library is declared after the fakes and so is destroyed before them; it holds their platform
// until then.
TEST(FindSatPortWithoutUsb, NoEnumeratorMeansNoDiscovery) {
    FakePlatform fakes;  // usb stays null
    Library library(fakes.platform());
    ASSERT_TRUE(library.load());
    library.log.set_file_name("sat.log");
    std::string port;
    EXPECT_FALSE(FindSatPort(nullptr, library.log, fakes.console, port));
    EXPECT_FALSE(library.link.OpenSatPort());
    EXPECT_TRUE(fakes.port.opened_paths.empty());
    EXPECT_EQ(library.last_error.code(), kErrorPortNotOpened);
    // The search gives up before its first entry. Indexing the map creates an empty text if
    // nothing was logged, so the check holds in that case too.
    EXPECT_EQ(fakes.files.files["sat.log"].find("getFirts"), std::string::npos);
    library.unload();
}

}  // namespace
}  // namespace torvex::testing
