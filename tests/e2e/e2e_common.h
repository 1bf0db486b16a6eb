// SPDX-License-Identifier: MIT
// Helpers shared by the native and the Windows end-to-end programs: response
// texts, the library's failure forms, the log file's entries (split by
// fakes/log_entries.h) and the simulators as a case sees them.  Portable: no
// POSIX or Windows header.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "fakes/log_entries.h"

namespace torvex::e2e {

// The whole file, byte for byte; empty when it cannot be read.
inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

inline std::vector<std::string> lines_of(const std::string& bytes) {
    std::vector<std::string> out;
    std::istringstream in(bytes);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// The sequence bytes of the requests in a torvex-sim trace (its "seq N" lines).
inline std::vector<int> sequence_bytes_in_trace(const std::string& trace) {
    std::vector<int> out;
    for (const std::string& line : lines_of(trace)) {
        size_t at = line.find(" seq ");
        if (line.rfind("torvex-sim:", 0) == 0 && at != std::string::npos)
            out.push_back(std::atoi(line.c_str() + at + 5));
    }
    return out;
}

// A simulator as a shared case sees it: the number to pass to AbreSerialSAT,
// and what it received since the case began (each program keeps its own books:
// the native one starts a simulator per test, the Windows one shares them).
struct SimView {
    int com = 0;
    std::function<std::vector<std::string>()> requests;  // request payloads
    std::function<std::vector<int>()> sequence_bytes;    // the requests' sequence bytes
};

// A returned text as a string; a null result shows as "<null>" so that it fails
// any comparison with a real text instead of crashing the test.
inline std::string text(const char* result) { return result ? std::string(result) : "<null>"; }

// The "|"-separated fields of a response text, empty ones included.
inline std::vector<std::string> fields(const std::string& response) {
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        size_t bar = response.find('|', start);
        out.push_back(response.substr(start, bar == std::string::npos ? bar : bar - start));
        if (bar == std::string::npos) return out;
        start = bar + 1;
    }
}

inline std::string session_text(int session) {
    char s[32];
    std::snprintf(s, sizeof s, "%06d", session);
    return s;
}

// "%06d|9999|Timeout de comunicação" for the session.
inline std::string timeout_form(int session) {
    return session_text(session) + "|9999|Timeout de comunica\xE7\xE3o";
}

constexpr char kPortFailure[] = "Erro ao tentar abrir a porta";

using ::torvex::testing::every_lf_after_cr;
using ::torvex::testing::LogEntry;
using ::torvex::testing::parse_log;
using ::torvex::testing::with_crlf;

// The modem lines of a pty cannot be read; the library logs that and goes on
// (under Wine always, natively it may or may not).
const std::string kModemStatusEntry = "GetCommModemStatus() Failed!\r\r\n";

// The texts of the log's entries, without the modem-status entry.
inline std::vector<std::string> entry_texts(const std::string& log) {
    std::vector<std::string> out;
    for (const LogEntry& e : parse_log(log))
        if (e.text != kModemStatusEntry) out.push_back(e.text);
    return out;
}

// Discovery's own entries: the probing exports' lines, the trace's identifiers
// and the status replies, shortened to session and serial number.  A probe's
// reply shows twice: ConsultarStatusOperacional logs it, and so does the probe.
inline std::vector<std::string> discovery_entries(const std::string& log) {
    std::vector<std::string> out;
    for (const std::string& t : entry_texts(log)) {
        static const char* kOwn[] = {"Entered ",
                                     "Exiting ",
                                     "Port found: ",
                                     "Openned port ",
                                     "Could not open port ",
                                     "USB\\",
                                     "getFirts",
                                     "TORVEX n\xE3o encontrou",
                                     "hDevInfo"};
        bool own = false;
        for (const char* prefix : kOwn) own = own || t.rfind(prefix, 0) == 0;
        std::vector<std::string> f = fields(t);
        if (own)
            out.push_back(t);
        else if (f.size() > 6 && f[1] == "10000")
            out.push_back("reply " + f[0] + " " + f[5]);
    }
    return out;
}

// What CodigoErro copied out, read from an area filled with 0xA5 beforehand so
// that bytes the library did not write show.
struct ErrorRecord {
    int32_t code = 0;
    std::string text;             // up to the terminator
    bool text_area_zero = false;  // all 800 text bytes are zero
    bool returned_same_pointer = false;
};

template <typename CodigoErroFn>
ErrorRecord read_error_record(CodigoErroFn codigo_erro) {
    unsigned char area[804 + 16];
    std::memset(area, 0xA5, sizeof area);
    ErrorRecord r;
    char* returned = codigo_erro(reinterpret_cast<char*>(area));
    r.returned_same_pointer = returned == reinterpret_cast<char*>(area);
    std::memcpy(&r.code, area, 4);
    const char* text_area = reinterpret_cast<const char*>(area + 4);
    r.text.assign(text_area, strnlen(text_area, 800));
    r.text_area_zero = true;
    for (size_t i = 4; i < 804; ++i)
        if (area[i] != 0) r.text_area_zero = false;
    return r;
}

}  // namespace torvex::e2e
