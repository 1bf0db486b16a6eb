// SPDX-License-Identifier: MIT
// One exchange end to end, written once for both end-to-end programs: the
// native one (libtorvex.so on the pty of torvex-sim) and the Windows one
// (torvex.dll under Wine, \\.\COMn opened on that pty).  Lib is either
// program's loaded library: both have a member per export, named after it.
// Portable: no POSIX or Windows header.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "e2e/e2e_common.h"

namespace torvex::e2e {

// ConsultarSAT's reply of a simulator in operation.
inline std::string consultar_sat_reply(int session) {
    return session_text(session) + "|08000|SAT em opera\xE7\xE3o||";
}
const std::string kSatReply123 = consultar_sat_reply(123);

inline bool all_digits(const std::string& s, size_t n) {
    return s.size() == n &&
           std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); });
}

// A ConsultarStatusOperacional reply of the simulator for the session and serial.
inline void expect_status_reply(const std::string& response, int session, const std::string& serial) {
    std::vector<std::string> f = fields(response);
    ASSERT_EQ(f.size(), 28u) << response;
    EXPECT_EQ(f[0], session_text(session));
    EXPECT_EQ(f[1], "10000");
    EXPECT_EQ(f[2], "Resposta com Sucesso");
    EXPECT_EQ(f[3], "");
    EXPECT_EQ(f[4], "");
    EXPECT_EQ(f[5], serial);
    EXPECT_EQ(f[6], "DHCP");
    EXPECT_EQ(f[13], "CONECTADO");
    for (size_t i : {17u, 23u, 24u}) EXPECT_TRUE(all_digits(f[i], 14)) << "field " << i << ": " << f[i];
}

// Two ConsultarSAT: the whole reply, CodigoErro's copy of it, the requests, and
// the sequence bytes of a freshly loaded library.
template <typename Lib>
void consultar_sat(Lib& lib, const SimView& sim) {
    EXPECT_EQ(lib.AbreSerialSAT(sim.com, 0, 0, 0, 0), 0);
    EXPECT_EQ(text(lib.ConsultarSAT(123)), kSatReply123);
    ErrorRecord r = read_error_record(lib.CodigoErro);
    EXPECT_TRUE(r.returned_same_pointer);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.text, kSatReply123);  // ConsultarSAT copies its whole reply into the record
    EXPECT_EQ(text(lib.ConsultarSAT(124)).substr(0, 13), "000124|08000|");
    EXPECT_EQ(sim.requests(),
              (std::vector<std::string>{"000123|ConsultarSAT", "000124|ConsultarSAT"}));
    EXPECT_EQ(sim.sequence_bytes(), (std::vector<int>{0, 1}));
}

// With EsperaAntesDoEnvio=0 in sattavio.ini the drain does not wait for a quiet
// line before the request: the call still comes back with its own reply.
template <typename Lib>
void consultar_sat_without_the_quiet_time(Lib& lib, const SimView& sim) {
    {
        std::ofstream ini("sattavio.ini", std::ios::binary);
        ini << "EsperaAntesDoEnvio=0\r\n";
    }
    EXPECT_EQ(lib.AbreSerialSAT(sim.com, 0, 0, 0, 0), 0);
    EXPECT_EQ(text(lib.ConsultarSAT(125)), consultar_sat_reply(125));
    EXPECT_EQ(text(lib.ConsultarSAT(126)), consultar_sat_reply(126));
    std::remove("sattavio.ini");
}

// The simulator reports `serial`; the record stays empty.
template <typename Lib>
void consultar_status_operacional(Lib& lib, const SimView& sim, const std::string& serial) {
    EXPECT_EQ(lib.AbreSerialSAT(sim.com, 0, 0, 0, 0), 0);
    std::string response = text(lib.ConsultarStatusOperacional(4567, "12345678"));
    ASSERT_NO_FATAL_FAILURE(expect_status_reply(response, 4567, serial));
    ErrorRecord r = read_error_record(lib.CodigoErro);
    EXPECT_EQ(r.code, 0);
    EXPECT_TRUE(r.text_area_zero) << r.text;
    EXPECT_EQ(sim.requests(),
              std::vector<std::string>{"004567|ConsultarStatusOperacional|12345678"});
}

template <typename Lib>
void session_numbers_take_at_least_six_digits(Lib& lib, const SimView& sim) {
    EXPECT_EQ(lib.AbreSerialSAT(sim.com, 0, 0, 0, 0), 0);
    EXPECT_EQ(text(lib.ConsultarSAT(1234567)), "1234567|08000|SAT em opera\xE7\xE3o||");
    EXPECT_EQ(text(lib.ConsultarSAT(-5)), "-00005|08000|SAT em opera\xE7\xE3o||");
    EXPECT_EQ(text(lib.ConsultarStatusOperacional(7, "")).substr(0, 13), "000007|10000|");
    EXPECT_EQ(sim.requests(),
              (std::vector<std::string>{"1234567|ConsultarSAT", "-00005|ConsultarSAT",
                                        "000007|ConsultarStatusOperacional|"}));
}

// No device behind the port numbered absent_com: the bare port-failure text, and
// the record as the engine leaves it (ConsultarSAT then copies its response in).
template <typename Lib>
void port_failure_form(Lib& lib, int absent_com) {
    EXPECT_EQ(lib.AbreSerialSAT(absent_com, 0, 0, 0, 0), 0);
    EXPECT_EQ(text(lib.ConsultarStatusOperacional(55, "12345678")), kPortFailure);
    ErrorRecord r = read_error_record(lib.CodigoErro);
    EXPECT_EQ(r.code, 0);
    EXPECT_TRUE(r.text_area_zero) << r.text;

    EXPECT_EQ(text(lib.ConsultarSAT(56)), kPortFailure);
    r = read_error_record(lib.CodigoErro);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.text, kPortFailure);

    // The last fiscal session: the same form, and no document left behind.
    EXPECT_EQ(text(lib.ConsultarUltimaSessaoFiscal(57, "12345678")), kPortFailure);
    EXPECT_EQ(text(lib.Base64ToAscii()), "");
}

// A device that never answers (--fault silent): the time-out form.
template <typename Lib>
void silent_device_gives_the_timeout_form(Lib& lib, const SimView& silent) {
    EXPECT_EQ(lib.AbreSerialSAT(silent.com, 0, 0, 0, 0), 0);
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(text(lib.ConsultarStatusOperacional(321, "12345678")), timeout_form(321));
    // Only a sanity bound: the 2 s limit must not turn into a hang.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
    ErrorRecord r = read_error_record(lib.CodigoErro);
    EXPECT_EQ(r.code, 0);
    EXPECT_TRUE(r.text_area_zero) << r.text;
    // The request did reach the device.
    EXPECT_EQ(silent.requests().size(), 1u);
}

// The port is opened and closed around every exchange; the device keeps working
// and each exchange that opened the port takes the next sequence byte.
template <typename Lib>
void sequence_byte_advances_only_when_the_port_opened(Lib& lib, const SimView& sim, int absent_com) {
    EXPECT_EQ(lib.AbreSerialSAT(sim.com, 0, 0, 0, 0), 0);
    for (int session : {1, 2, 3})
        EXPECT_EQ(text(lib.ConsultarSAT(session)).substr(0, 12), session_text(session) + "|08000");
    EXPECT_EQ(lib.AbreSerialSAT(absent_com, 0, 0, 0, 0), 0);
    EXPECT_EQ(text(lib.ConsultarSAT(4)), kPortFailure);
    EXPECT_EQ(lib.AbreSerialSAT(sim.com, 0, 0, 0, 0), 0);
    EXPECT_EQ(text(lib.ConsultarStatusOperacional(5, "")).substr(0, 12), "000005|10000");
    EXPECT_EQ(lib.CloseSerial(), 0);  // nothing is left open between exchanges
    EXPECT_EQ(text(lib.ConsultarSAT(6)).substr(0, 12), "000006|08000");
    EXPECT_EQ(sim.sequence_bytes(), (std::vector<int>{0, 1, 2, 3, 4}));
}

// The day of the local calendar, as the log's time stamps start.
inline std::string today() {
    std::time_t now = std::time(nullptr);
    char day[16];
    std::strftime(day, sizeof day, "%d/%m/%Y", std::localtime(&now));
    return day;
}

// The log file of one exchange, named by ArquivoLog relative to the current
// directory: one time-stamped entry per text, CR LF line ends.  port_name is
// the device name the library opens for the simulator's port.  Then a name of
// 100 characters is refused and the log stays where it was.
template <typename Lib>
void log_of_one_exchange(Lib& lib, const SimView& sim, const std::string& log_name,
                         const std::string& port_name) {
    std::remove(log_name.c_str());
    EXPECT_EQ(lib.AbreSerialSAT(sim.com, 0, 0, 0, 0), 0);
    lib.ArquivoLog(log_name.c_str());
    const std::string day_before = today();
    EXPECT_EQ(text(lib.ConsultarSAT(123)), kSatReply123);
    const std::string day_after = today();

    const std::string log = read_file(log_name);
    bool ok = false;
    std::vector<LogEntry> entries = parse_log(log, &ok);
    ASSERT_TRUE(ok) << "a log starts with an empty line and a time stamp: " << log;
    EXPECT_TRUE(every_lf_after_cr(log)) << log;
    EXPECT_EQ(entry_texts(log), (std::vector<std::string>{"porta: ", port_name, "\r\r\n",
                                                          "000123|ConsultarSAT",
                                                          kSatReply123}));
    for (const LogEntry& e : entries) {
        std::string day = e.stamp.substr(0, 10);
        EXPECT_TRUE(day == day_before || day == day_after) << e.stamp;
        EXPECT_EQ(e.stamp[10], ' ');
    }

    const std::string too_long = std::string(96, 'x') + ".log";
    lib.ArquivoLog(too_long.c_str());
    lib.ConsultarSAT(124);
    EXPECT_FALSE(std::ifstream(too_long.substr(0, 99)).is_open()) << "cut to another file's name";
    EXPECT_NE(read_file(log_name).find("000124|ConsultarSAT"), std::string::npos)
        << "a refused name keeps the one before";
    lib.ArquivoLog("");
    std::remove(log_name.c_str());
}

}  // namespace torvex::e2e
