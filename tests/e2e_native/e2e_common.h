// Helpers shared by the native and the Windows end-to-end programs: response
// texts, the library's failure forms and the log file's entry format.  Portable:
// no POSIX or Windows header.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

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

// One log entry: its time stamp and its text as stored (CR LF translated).
struct LogEntry {
    std::string stamp;  // "dd/mm/yyyy hh:mm:ss:mmm " (milliseconds left-aligned)
    std::string text;
};

// Whether bytes[at..] is a time stamp of the log's form.
inline bool is_log_stamp(const std::string& bytes, size_t at) {
    static const char kShape[] = "dd/dd/dddd dd:dd:dd:";
    if (at + 24 > bytes.size()) return false;
    for (size_t i = 0; kShape[i]; ++i) {
        char c = bytes[at + i];
        if (kShape[i] == 'd' ? (c < '0' || c > '9') : c != kShape[i]) return false;
    }
    // Milliseconds: 1 to 3 digits, left-aligned and blank-padded to 3 columns, then a blank.
    const std::string ms = bytes.substr(at + 20, 3);
    size_t digits = 0;
    while (digits < 3 && ms[digits] >= '0' && ms[digits] <= '9') ++digits;
    if (digits == 0) return false;
    for (size_t i = digits; i < 3; ++i)
        if (ms[i] != ' ') return false;
    return bytes[at + 23] == ' ';
}

// Splits a log file into its entries.  Each entry is "\r\n", a time stamp and
// the text; the text runs up to the next "\r\n" that starts a time stamp.  ok is
// false when the file does not start with an entry.
inline std::vector<LogEntry> parse_log(const std::string& bytes, bool* ok = nullptr) {
    std::vector<LogEntry> entries;
    if (ok) *ok = bytes.compare(0, 2, "\r\n") == 0 && is_log_stamp(bytes, 2);
    if (bytes.compare(0, 2, "\r\n") != 0 || !is_log_stamp(bytes, 2)) return entries;
    size_t at = 0;
    while (at < bytes.size()) {
        size_t text_at = at + 2 + 24;
        size_t next = text_at;
        for (;;) {
            next = bytes.find("\r\n", next);
            if (next == std::string::npos || is_log_stamp(bytes, next + 2)) break;
            next += 1;
        }
        size_t end = next == std::string::npos ? bytes.size() : next;
        entries.push_back({bytes.substr(at + 2, 24), bytes.substr(text_at, end - text_at)});
        at = end;
    }
    return entries;
}

// True when every line feed of the bytes is preceded by a carriage return.
inline bool every_lf_after_cr(const std::string& bytes) {
    for (size_t i = 0; i < bytes.size(); ++i)
        if (bytes[i] == '\n' && (i == 0 || bytes[i - 1] != '\r')) return false;
    return true;
}

// The texts of the log's entries, without the modem-status entry that a pty may
// or may not cause.
inline std::vector<std::string> entry_texts(const std::string& log) {
    std::vector<std::string> out;
    for (const LogEntry& e : parse_log(log))
        if (e.text != "GetCommModemStatus() Failed!\r\r\n") out.push_back(e.text);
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
