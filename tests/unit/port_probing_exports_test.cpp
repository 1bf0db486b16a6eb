// SPDX-License-Identifier: MIT
// GetPortaSAT and GetMapaPortasSAT on a fake enumerator and a scripted port:
// each candidate selected, opened, asked for its status and closed.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "commands/port_probing.h"
#include "discovery_fixture.h"
#include "api/lifecycle.h"
#include "torvex.h"

namespace torvex::testing {
namespace {

// The scripted port, except that opening one of `refused` fails.
class GatedPort final : public SerialPort {
public:
    explicit GatedPort(ScriptedPort& port) : port_(port) {}
    // Full device paths, compared exactly, so an entry needs the "\\.\" prefix: "COM3" alone would
    // refuse nothing.
    std::vector<std::string> refused;

    std::string device_path(const char* name) override { return port_.device_path(name); }
    // A refused open is noted in opened_paths but never reaches the scripted port's own open, so
    // that port gets no handle. Every other path is opened by the scripted port.
    SystemResult open(const std::string& path) override {
        for (auto& r : refused)
            if (r == path) {
                port_.opened_paths.push_back(path);
                return SystemResult::failure(16, "Device or resource busy");
            }
        return port_.open(path);
    }
    bool set_line_settings() override { return port_.set_line_settings(); }
    bool purge_input() override { return port_.purge_input(); }
    bool flush() override { return port_.flush(); }
    bool set_timeouts() override { return port_.set_timeouts(); }
    size_t read(uint8_t* b, size_t c, int32_t wait_ms) override { return port_.read(b, c, wait_ms); }
    bool device_gone() const override { return port_.device_gone(); }
    SystemResult write(const uint8_t* d, size_t l, int64_t t) override { return port_.write(d, l, t); }
    bool modem_status(uint32_t* s) override { return port_.modem_status(s); }
    bool has_handle() const override { return port_.has_handle(); }
    bool close() override { return port_.close(); }

private:
    // Not owned. The scripted port must outlive this wrapper.
    ScriptedPort& port_;
};

// A status reply whose sixth field is the serial number, closed by a "|" because a serial without
// one after it is not accepted. Only the code 10000 makes the serial count. The first six
// characters are the session number; the log check swaps them for the session of the call.
std::string status_reply(const std::string& serial, const char* code = "10000") {
    return std::string("000001|") + code + "|Resposta com Sucesso|0000||" + serial +
           "|DHCP|010.000.000.108|";
}

// Runs both exports with the gate between the library and fakes.port: tests script answers and
// read counts on fakes.port, and refuse paths on the gate.
class ProbingTest : public DiscoveryTest {
protected:
    void SetUp() override {
        fakes.usb = &usb;
        Platform platform = fakes.platform();
        // The gate must be in place before the Library is built from this platform, or refused
        // would have no effect.
        platform.port = &gate;
        library = std::make_unique<Library>(platform);
        ASSERT_TRUE(library->load());
        log_to_memory();
    }
    // Checked after every test here, so the paths that fail, find nothing or stop early must also
    // release the lock, end the device walk and close the port. The base teardown comes last
    // because the checks still read the library and its link.
    void TearDown() override {
        EXPECT_EQ(fakes.process.lock_depth, 0) << "the library lock is left on every way out";
        EXPECT_EQ(usb.open_walks, 0);
        EXPECT_FALSE(fakes.port.has_handle());
        EXPECT_FALSE(library->link.is_open());
        DiscoveryTest::TearDown();
    }

    // Queues one reply. Replies are used in the order queued, one for each port that opens; a
    // refused port uses none.
    void answer(const std::string& payload) { fakes.port.answer_with(payload); }
    // Takes one turn in the same queue as a reply, so the replies queued after it go to the ports
    // that follow the silent one.
    void stay_silent() { fakes.port.after_write.push_back({"", 3000}); }

    // The session number goes into each probe's request as six digits, so the default 42 shows up
    // as "000042".
    std::string porta(const char* serial, int session = 42) {
        return take(get_porta_sat(*library, serial, session, "SEGREDO123"));
    }
    std::string mapa() { return take(get_mapa_portas_sat(*library, "SEGREDO123")); }
    // The block's text, released as a caller would; "<null>" for none.
    std::string take(char* block) {
        if (!block) return "<null>";
        // The text is copied before the block is freed; reading it afterwards would touch released
        // memory.
        std::string text = block;
        fakes.process.free_caller_block(block);
        return text;
    }

    // The wanted entries appear in this order (others may stand between them).
    void expect_in_order(const std::vector<std::string>& wanted) {
        auto all = entries();
        size_t at = 0;
        for (auto& w : wanted) {
            while (at < all.size() && all[at] != w) ++at;
            // This ends only the helper, not the calling test. It also guards the search above,
            // which stops at the end of the list when an entry is missing.
            ASSERT_LT(at, all.size()) << "missing, or out of order: " << w;
            // Steps past the match, so a text wanted twice must be logged twice.
            ++at;
        }
    }
    // The session number of each request written, in order: the first six characters of its
    // payload.
    std::vector<std::string> session_fields() {
        std::vector<std::string> s;
        for (auto& w : fakes.port.writes) s.push_back(request_payload(w).substr(0, 6));
        return s;
    }

    GatedPort gate{fakes.port};
};

TEST_F(ProbingTest, PortaFindsTheSecondSatAndLeavesItSelected) {
    usb.members = {sat_member("111", "COM3"), sat_member("222", "COM7")};
    answer(status_reply("900000001"));
    answer(status_reply("900000002"));
    EXPECT_EQ(porta("900000002"), "COM7");

    EXPECT_STREQ(library->link.selected_name(), "COM7");
    EXPECT_EQ(fakes.port.opened_paths, (std::vector<std::string>{"\\\\.\\COM3", "\\\\.\\COM7"}));
    // The matched port is closed too. What stays behind is the selection by name, not an open
    // handle.
    EXPECT_EQ(fakes.port.closes, 2);
    EXPECT_EQ(session_fields(), (std::vector<std::string>{"000042", "000042"}));
    // The serial numbers printed here are the ones the enumerator gives (111, 222). The search
    // compares the argument with the one in the device's reply.
    EXPECT_EQ(fakes.console.text,
              "Port: COM3   Serial number: 111\nPort: COM7   Serial number: 222\n");
    expect_in_order({"Entered GetPortaSAT(900000002) @ 4242\r\n", "Port found: COM3\r\n",
                     "porta: ", "\\\\.\\COM3", "Openned port COM3\r\n",
                     "000042" + status_reply("900000001").substr(6),
                     "Port found: COM7\r\n", "Openned port COM7\r\n",
                     "Exiting GetPortaSAT(900000002) @ 4242\r\n"});
    EXPECT_EQ(entries().back(), "Exiting GetPortaSAT(900000002) @ 4242\r\n");
    EXPECT_EQ(log_text().find("SEGREDO123"), std::string::npos) << "the code is masked";
    // The next command goes to the matched SAT.
    answer("000043|08000|SAT em opera\xE7\xE3o||");
    exchange("ConsultarSAT", 43, nullptr, 2000);
    EXPECT_EQ(fakes.port.opened_paths.back(), "\\\\.\\COM7");
}

// A serial number that is not found changes nothing: the next command goes where
// it would have gone before the call.
TEST_F(ProbingTest, PortaWithoutAMatchLeavesTheSelectionAsItWas) {
    usb.members = {sat_member("111", "COM3"), sat_member("222", "COM7")};
    // The order matters: 0 selects nothing and relies on the link still being unselected, which is
    // no longer so once 9 has chosen COM9.
    for (int chosen : {0, 9}) {
        SCOPED_TRACE(chosen);
        if (chosen) library->link.select_port_number(chosen);
        answer(status_reply("900000001"));
        answer(status_reply("900000002"));
        EXPECT_EQ(porta("900000009"), "<null>");
        EXPECT_STREQ(library->link.selected_name(), chosen ? "COM9" : "");
        EXPECT_EQ(entries().back(), "Exiting GetPortaSAT(900000009) @ 4242\r\n");
    }
    // Discovery's SAT stays discovery's, followed by its serial number.
    fakes.port.opened_paths.clear();
    usb.members = {sat_member("111", "COM3")};
    // Drops the COM9 left by the loop, so that the next command has to find its SAT by discovery.
    library->link.restore(SerialLink::Selection{});
    answer("000043|08000|SAT em opera\xE7\xE3o||");
    exchange("ConsultarSAT", 43, nullptr, 2000);
    answer(status_reply("900000001"));
    EXPECT_EQ(porta("900000009"), "<null>");
    // The same SAT, 111, now sits on another port. Had the failed search left COM3 selected, the
    // last command would open COM3 again instead of following the SAT to COM4.
    usb.members = {sat_member("111", "COM4")};
    answer("000044|08000|SAT em opera\xE7\xE3o||");
    exchange("ConsultarSAT", 44, nullptr, 2000);
    EXPECT_EQ(fakes.port.opened_paths,
              (std::vector<std::string>{"\\\\.\\COM3", "\\\\.\\COM3", "\\\\.\\COM4"}));
}

TEST_F(ProbingTest, PortaGoesOnPastPortsThatFailOrStaySilent) {
    usb.members = {sat_member("111", "COM3"), sat_member("222", "COM4"),
                   sat_member("333", "COM5"), sat_member("444", "COM7")};
    // COM3 is refused before anything is sent, so the three turns queued below belong to COM4,
    // COM5 and COM7.
    gate.refused = {"\\\\.\\COM3"};
    stay_silent();                               // COM4: no answer within the limit
    answer(status_reply("900000009", "10099"));  // COM5: the right serial, a failure code
    answer(status_reply("900000009"));           // COM7
    EXPECT_EQ(porta("900000009"), "COM7");
    expect_in_order({"Port found: COM3\r\n", "Could not open port COM3\r\n", "Port found: COM4\r\n",
                     "Openned port COM4\r\n", "Port found: COM7\r\n"});
    EXPECT_FALSE(logged("Openned port COM3\r\n"));
}

TEST_F(ProbingTest, PortaTakesTheFirstOfTwoSatsWithTheSameSerial) {
    usb.members = {sat_member("111", "COM3"), sat_member("222", "COM7")};
    answer(status_reply("900000001"));
    answer(status_reply("900000001"));
    EXPECT_EQ(porta("900000001"), "COM3");
    // The search stops at the first match: COM7 is not opened and its queued answer stays unused.
    EXPECT_EQ(fakes.port.opens, 1);
}

TEST_F(ProbingTest, PortaEmptySerialMatchesOnlyAnEmptyArgument) {
    usb.members = {sat_member("111", "COM3")};
    // An empty serial field still gives a serial number, the empty string, which is not the same
    // as having none. It differs from "X" but equals "".
    answer(status_reply(""));
    EXPECT_EQ(porta("X"), "<null>");
    answer(status_reply(""));
    EXPECT_EQ(porta(""), "COM3");
}

TEST_F(ProbingTest, PortaWithNoSatAttached) {
    usb.bus = {{"USB\\VID_046D&PID_C52B\\5&1", "USB\\VID_046D&PID_C52B&REV_1201"}};
    usb.members = {{"ACPI\\PNP0501\\1", "COM1"}};
    library->link.select_port_number(9);
    EXPECT_EQ(porta("900000001"), "<null>");
    // The USB device on the bus is logged but is no candidate, and neither is COM1: there is no
    // "Port found" entry, and the earlier choice of COM9 stands.
    EXPECT_EQ(entries(), (std::vector<std::string>{"Entered GetPortaSAT(900000001) @ 4242\r\n",
                                                   "USB\\VID_046D&PID_C52B\\5&1",
                                                   "Exiting GetPortaSAT(900000001) @ 4242\r\n"}));
    EXPECT_STREQ(library->link.selected_name(), "COM9");
}

TEST_F(ProbingTest, ClassLookupFailureEndsWithoutTheExitEntry) {
    // Both calls log their entry and then return null without the exit entry. The teardown still
    // demands that the lock and the device walk are released.
    usb.fail_ports_class = true;
    EXPECT_EQ(porta("900000001"), "<null>");
    EXPECT_EQ(mapa(), "<null>");
    EXPECT_EQ(entries(), (std::vector<std::string>{"Entered GetPortaSAT(900000001) @ 4242\r\n",
                                                   "Entered GetMapaPortasSAT @ 4242\r\n"}));
}

TEST_F(ProbingTest, PortaSerialArgumentLimits) {
    usb.members = {sat_member("111", "COM3")};
    // The limit is inclusive: 91 characters are accepted and logged whole, 92 are refused.
    const std::string longest(kMaxSerialArgument, '7');
    answer(status_reply(longest));
    EXPECT_EQ(porta(longest.c_str()), "COM3");
    EXPECT_TRUE(logged("Entered GetPortaSAT(" + longest + ") @ 4242\r\n"));
    EXPECT_TRUE(logged("Exiting GetPortaSAT(" + longest + ") @ 4242\r\n"));

    // Empties the fake files, the log among them, so that the entries compared below come from the
    // two refused calls alone.
    fakes.files.files.clear();
    const std::string too_long(kMaxSerialArgument + 1, '7');
    // The cast gives both elements the type const char*; with a bare nullptr the list's type could
    // not be deduced.
    for (const char* refused : {too_long.c_str(), static_cast<const char*>(nullptr)}) {
        EXPECT_EQ(porta(refused), "<null>");
        // The one open is from the accepted call above.
        EXPECT_EQ(fakes.port.opens, 1) << "nothing is probed";
    }
    // Two equal entries, one for each refused call. A refusal is logged in place of the entered
    // and exiting entries.
    EXPECT_EQ(entries(), (std::vector<std::string>(
                             2, "GetPortaSAT: n\xFAmero de s\xE9rie nulo ou com mais de 91 "
                                "caracteres recusado")));
}

TEST_F(ProbingTest, PortaAllocationFailureGivesNullAndStops) {
    usb.members = {sat_member("111", "COM3"), sat_member("222", "COM7")};
    answer(status_reply("900000001"));
    fakes.process.fail_allocation = true;
    EXPECT_EQ(porta("900000001"), "<null>");
    EXPECT_EQ(fakes.port.opens, 1);
    // The match came before the allocation failed, so COM3 stays selected although the caller gets
    // null. This differs from a search without a match, which puts the old selection back.
    EXPECT_STREQ(library->link.selected_name(), "COM3");
    EXPECT_TRUE(logged("GetPortaSAT: sem mem\xF3ria para o resultado"));
}

TEST_F(ProbingTest, MapaListsEveryAnsweringSatWithFreshSessionNumbers) {
    // COM4 belongs to a USB device that is not taken for a SAT. It is not probed, so two answers
    // are enough for three members.
    usb.members = {sat_member("111", "COM3"), {"USB\\VID_0525&PID_A4A7&MI_00\\6&1", "COM4"},
                   sat_member("222", "COM7")};
    answer(status_reply("900000001"));
    answer(status_reply("900000002"));
    EXPECT_EQ(mapa(), "900000001:COM3;900000002:COM7;");
    EXPECT_EQ(session_fields(), (std::vector<std::string>{"018508", "003486"}));
    // Calling next() draws a number itself: 445 is the third of the sequence, after the two the
    // probes used.
    EXPECT_EQ(library->sessions.next(), 445) << "the probes draw from the caller's generator";
    EXPECT_STREQ(library->link.selected_name(), "COM7");
    EXPECT_EQ(entries().front(), "Entered GetMapaPortasSAT @ 4242\r\n");
    EXPECT_EQ(entries().back(), "Exiting GetMapaPortasSAT @ 4242\r\n");
}

// A probe costs the drain's quiet time and the device's answer (20 ms here), no more.
TEST_F(ProbingTest, AProbeCostsTheDrainAndTheAnswer) {
    usb.members = {sat_member("111", "COM3"), sat_member("222", "COM7")};
    // 100 is the default and must run first, while no setting is written; the 0 case then writes
    // the file, and the same library follows it at its next call.
    for (int32_t quiet : {100, 0}) {
        if (quiet == 0) fakes.files.files["sattavio.ini"] = "EsperaAntesDoEnvio=0\r\n";
        answer(status_reply("900000001"));
        answer(status_reply("900000002"));
        const int64_t before = fakes.clock.monotonic;
        EXPECT_EQ(mapa(), "900000001:COM3;900000002:COM7;");
        // Two probes: 2 * (100 + 20) = 240 ms by default, 2 * (0 + 20) = 40 ms without the quiet
        // time.
        EXPECT_EQ(fakes.clock.monotonic - before, 2 * (quiet + 20)) << quiet;
    }
}

TEST_F(ProbingTest, MapaLeavesOutCandidatesWithoutASerialNumber) {
    // In order: COM3 stays silent, COM4 answers with an empty serial, COM5 with a failure code,
    // COM6 properly, and COM8 cannot be opened. An empty serial is left out here, although
    // GetPortaSAT can match one.
    usb.members = {sat_member("1", "COM3"), sat_member("2", "COM4"), sat_member("3", "COM5"),
                   sat_member("4", "COM6"), sat_member("5", "COM8")};
    gate.refused = {"\\\\.\\COM8"};
    stay_silent();
    answer(status_reply(""));
    answer(status_reply("900000005", "9999"));
    answer(status_reply("900000006"));
    EXPECT_EQ(mapa(), "900000006:COM6;");
    EXPECT_STREQ(library->link.selected_name(), "COM8");  // the last candidate tried
}

TEST_F(ProbingTest, MapaWithoutAnySerialNumberIsNull) {
    usb.members = {sat_member("1", "COM3")};
    answer(status_reply(""));
    // With nothing to list the result is null, not an empty string, and no block is left for the
    // caller to free.
    EXPECT_EQ(mapa(), "<null>");
    EXPECT_EQ(entries().back(), "Exiting GetMapaPortasSAT @ 4242\r\n");
    EXPECT_TRUE(fakes.process.outstanding.empty());
}

TEST_F(ProbingTest, MapaLeavesOutWholeEntriesThatDoNotFit) {
    // With "COM3", a serial of 1,017 characters makes an entry of 1,023: the
    // block's last byte is its terminator.
    struct Case {
        size_t serial_length;
        bool fits;
    };
    // An entry is the serial, ":", the port name and ";". A serial of 1,018 gives 1,018 + 1 + 4 +
    // 1 = 1,024 bytes, which leaves no room for the terminator in a block of 1,024.
    for (Case c : {Case{1017, true}, Case{1018, false}}) {
        SCOPED_TRACE(c.serial_length);
        fakes.files.files.clear();
        usb.members = {sat_member("1", "COM3"), sat_member("2", "COM4")};
        const std::string big(c.serial_length, 'S');
        answer(status_reply(big));
        answer(status_reply("9"));
        std::string map = mapa();
        if (c.fits) {
            EXPECT_EQ(map, big + ":COM3;");  // no room for the second: left out
            EXPECT_TRUE(logged("GetMapaPortasSAT: a entrada da porta COM4 (7 bytes) n\xE3o cabe "
                               "no mapa de 1024 bytes e ficou de fora"));
        } else {
            EXPECT_EQ(map, "9:COM4;");  // the big one left out, the next one listed
            EXPECT_TRUE(logged("GetMapaPortasSAT: a entrada da porta COM3 (1024 bytes) n\xE3o "
                               "cabe no mapa de 1024 bytes e ficou de fora"));
        }
    }
}

TEST_F(ProbingTest, MapaAllocationFailureGivesNullAndStops) {
    usb.members = {sat_member("1", "COM3"), sat_member("2", "COM4")};
    answer(status_reply("900000001"));
    fakes.process.fail_allocation = true;
    EXPECT_EQ(mapa(), "<null>");
    // One port was opened, so the first probe comes before the allocation; its failure ends the
    // walk before COM4.
    EXPECT_EQ(fakes.port.opens, 1);
    EXPECT_TRUE(logged("GetMapaPortasSAT: sem mem\xF3ria para o mapa"));
}

// Goes through the exported functions and the library loaded for the whole process, without the
// fixture, so loading and unloading are done here.
TEST(ProbingExports, RunOnTheLoadedLibrary) {
    FakePlatform fakes;
    FakeUsb usb;
    usb.members = {sat_member("111", "COM3")};
    fakes.usb = &usb;
    load_library(fakes.platform());
    fakes.port.answer_with(status_reply("900000001"));
    fakes.port.answer_with(status_reply("900000001"));
    char* port = GetPortaSAT("900000001", 7, "code");
    char* map = GetMapaPortasSAT("code");
    // Unloading comes before the ASSERT lines: one that failed would leave the test at once, with
    // the library still loaded on fakes that are about to be destroyed. It also shows that the
    // returned blocks stay readable after the unload.
    unload_library();
    ASSERT_NE(port, nullptr);
    ASSERT_NE(map, nullptr);
    EXPECT_STREQ(port, "COM3");
    EXPECT_STREQ(map, "900000001:COM3;");
    fakes.process.free_caller_block(port);
    fakes.process.free_caller_block(map);
    EXPECT_EQ(fakes.process.lock_depth, 0);
    EXPECT_EQ(GetPortaSAT("900000001", 7, "code"), nullptr) << "not loaded";
}

}  // namespace
}  // namespace torvex::testing
