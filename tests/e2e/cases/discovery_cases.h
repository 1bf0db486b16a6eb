// SPDX-License-Identifier: MIT
// Device discovery end to end, written once for both end-to-end programs.  The
// devices are faked per program (a sysfs tree natively, registry entries under
// Wine); what the library must make of them is the same: the log, the map text,
// the probing order.  Lib is either program's loaded library: both have a
// member per export, named after it.  Portable: no POSIX or Windows header.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "e2e/e2e_common.h"

namespace torvex::e2e {

constexpr char kSerialA[] = "900000001";
constexpr char kSerialB[] = "900000002";
constexpr char kProbeCode[] = "12345678";

// What a discovery case needs from the program around it.
struct DiscoveryBench {
    std::string pid;  // the process id as the entries show it
    // Identifiers one walk over the USB devices logs, up to where it stops.
    std::vector<std::string> trace;
    // SAT A (serial kSerialA) and SAT B (kSerialB), their simulators and port names.
    SimView sat_a, sat_b;
    std::string port_a, port_b;
    // The hardware identifier the automatic discovery logs for SAT A.
    std::string hardware_id_a;
    std::function<std::string()> log;
    // What the body wrote to standard output.
    std::function<std::string(const std::function<void()>& body)> console_of;
    // A result block's text, the block released by the caller's means; size is
    // the block's expected size, where the program can tell it.
    std::function<std::string(char* block, size_t size)> take;
};

inline std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// What discovery prints for the two SATs, in member order.
inline std::string both_sats_on_console(const DiscoveryBench& b) {
    return "Port: " + b.port_a + "   Serial number: " + kSerialA + "\n" + "Port: " + b.port_b +
           "   Serial number: " + kSerialB + "\n";
}

// The entries of one probing export over the bench: the trace, then each SAT
// found, opened and its reply (logged twice) with the session it was probed with.
inline std::vector<std::string> probing_entries(const DiscoveryBench& b, const std::string& entered,
                                                const std::string& session_a,
                                                const std::string& session_b) {
    return concat(concat({"Entered " + entered}, b.trace),
                  {"Port found: " + b.port_a + "\r\r\n", "Openned port " + b.port_a + "\r\r\n",
                   "reply " + session_a + " " + kSerialA, "reply " + session_a + " " + kSerialA,
                   "Port found: " + b.port_b + "\r\r\n", "Openned port " + b.port_b + "\r\r\n",
                   "reply " + session_b + " " + kSerialB, "reply " + session_b + " " + kSerialB,
                   "Exiting " + entered});
}

// Both SATs probed with the caller's session number and code, in member order;
// the one asked for stays selected and the next command goes to it with no
// discovery of its own.
template <typename Lib>
void get_porta_sat_finds_the_second_sat(Lib& lib, const DiscoveryBench& b) {
    std::string port;
    const std::string console = b.console_of(
        [&] { port = b.take(lib.GetPortaSAT(kSerialB, 4242, kProbeCode), b.port_b.size() + 1); });
    EXPECT_EQ(port, b.port_b);
    EXPECT_EQ(console, both_sats_on_console(b));

    const std::string probe = "004242|ConsultarStatusOperacional|12345678";
    EXPECT_EQ(b.sat_a.requests(), std::vector<std::string>{probe});
    EXPECT_EQ(b.sat_b.requests(), std::vector<std::string>{probe});
    const std::string entered = "GetPortaSAT(900000002) @ " + b.pid + "\r\r\n";
    EXPECT_EQ(discovery_entries(b.log()), probing_entries(b, entered, "004242", "004242")) << b.log();

    std::string reply;
    EXPECT_EQ(b.console_of([&] { reply = text(lib.ConsultarSAT(77)); }), "");
    EXPECT_EQ(reply, "000077|08000|SAT em opera\xE7\xE3o||");
    EXPECT_EQ(b.sat_a.requests().size(), 1u);
    EXPECT_EQ(b.sat_b.requests(), (std::vector<std::string>{probe, "000077|ConsultarSAT"}));
}

// A serial number no SAT has: no block, and the selection stays as it was (none
// here), so the next command finds the first SAT.
template <typename Lib>
void get_porta_sat_with_an_unknown_serial_number(Lib& lib, const DiscoveryBench& b) {
    char* port = nullptr;
    EXPECT_EQ(b.console_of([&] { port = lib.GetPortaSAT("900000009", 5, kProbeCode); }),
              both_sats_on_console(b));
    EXPECT_EQ(port, nullptr);
    EXPECT_EQ(b.sat_a.requests().size(), 1u);
    EXPECT_EQ(b.sat_b.requests().size(), 1u);
    EXPECT_EQ(text(lib.ConsultarSAT(6)).substr(0, 12), "000006|08000");
    EXPECT_EQ(b.sat_a.requests().back(), "000006|ConsultarSAT");
    EXPECT_EQ(b.sat_b.requests().size(), 1u);
}

// Both SATs in member order; each probe draws its own session number from the
// caller's generator, which GeraNumeroSessao then shares; the last SAT stays
// selected.
template <typename Lib>
void get_mapa_portas_sat_lists_both(Lib& lib, const DiscoveryBench& b) {
    std::string map;
    const std::string console =
        b.console_of([&] { map = b.take(lib.GetMapaPortasSAT(kProbeCode), 1024); });
    EXPECT_EQ(map, std::string(kSerialA) + ":" + b.port_a + ";" + kSerialB + ":" + b.port_b + ";");
    EXPECT_EQ(console, both_sats_on_console(b));

    ASSERT_EQ(b.sat_a.requests().size(), 1u);
    ASSERT_EQ(b.sat_b.requests().size(), 1u);
    const std::string session_a = b.sat_a.requests()[0].substr(0, 6);
    const std::string session_b = b.sat_b.requests()[0].substr(0, 6);
    EXPECT_NE(session_a, session_b);
    EXPECT_EQ(b.sat_a.requests()[0], session_a + "|ConsultarStatusOperacional|12345678");
    EXPECT_EQ(b.sat_b.requests()[0], session_b + "|ConsultarStatusOperacional|12345678");
    const std::string entered = "GetMapaPortasSAT @ " + b.pid + "\r\r\n";
    EXPECT_EQ(discovery_entries(b.log()), probing_entries(b, entered, session_a, session_b))
        << b.log();

    const std::string next = session_text(lib.GeraNumeroSessao());
    EXPECT_NE(next, session_a);
    EXPECT_NE(next, session_b);
    EXPECT_EQ(text(lib.ConsultarSAT(8)).substr(0, 12), "000008|08000");
    EXPECT_EQ(b.sat_b.requests().back(), "000008|ConsultarSAT");
}

// With no port chosen a command finds the first SAT, once: the port stays
// selected for the second command.
template <typename Lib>
void no_port_chosen_talks_to_the_first_sat(Lib& lib, const DiscoveryBench& b) {
    std::string first, second;
    const std::string console = b.console_of([&] {
        first = text(lib.ConsultarSAT(31));
        second = text(lib.ConsultarSAT(32));
    });
    EXPECT_EQ(first, "000031|08000|SAT em opera\xE7\xE3o||");
    EXPECT_EQ(second.substr(0, 12), "000032|08000");
    EXPECT_EQ(console, "Port: " + b.port_a + "   Serial number: 900000001\n");
    EXPECT_EQ(b.sat_a.requests(),
              (std::vector<std::string>{"000031|ConsultarSAT", "000032|ConsultarSAT"}));
    EXPECT_TRUE(b.sat_b.requests().empty());
    EXPECT_EQ(discovery_entries(b.log()), concat(b.trace, {"getFirts\r\n", b.hardware_id_a}))
        << b.log();
}

// Nothing to find.  Neither probing export returns a block, and a command with
// no port chosen fails to open one.  trace: what one walk logs; walk_fails: the
// ports can not be listed at all (no exit entries then, and the automatic
// discovery says it found no SAT).
template <typename Lib>
void no_sat_attached(Lib& lib, const DiscoveryBench& b, bool walk_fails) {
    char* port = nullptr;
    char* map = nullptr;
    std::string reply;
    EXPECT_EQ(b.console_of([&] {
        port = lib.GetPortaSAT(kSerialA, 1, kProbeCode);
        map = lib.GetMapaPortasSAT(kProbeCode);
        reply = text(lib.ConsultarSAT(3));
    }),
              "");
    EXPECT_EQ(port, nullptr);
    EXPECT_EQ(map, nullptr);
    EXPECT_EQ(reply, kPortFailure);

    std::vector<std::string> expected = {"Entered GetPortaSAT(900000001) @ " + b.pid + "\r\r\n"};
    expected = concat(expected, b.trace);
    if (!walk_fails) expected.push_back("Exiting GetPortaSAT(900000001) @ " + b.pid + "\r\r\n");
    expected.push_back("Entered GetMapaPortasSAT @ " + b.pid + "\r\r\n");
    expected = concat(expected, b.trace);
    if (!walk_fails) expected.push_back("Exiting GetMapaPortasSAT @ " + b.pid + "\r\r\n");
    expected = concat(expected, b.trace);
    expected.push_back("getFirts\r\n");
    if (walk_fails) expected.push_back("TORVEX n\xE3o encontrou um SAT KAVRO no barramento USB!\r\n");
    EXPECT_EQ(discovery_entries(b.log()), expected) << b.log();
}

}  // namespace torvex::e2e
