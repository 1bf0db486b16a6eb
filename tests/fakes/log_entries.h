// SPDX-License-Identifier: MIT
// The log file's entries read back, for the unit tests (a log written on the
// fake clock) and both end-to-end programs (a real log file).  Each entry is
// "\r\n", a time stamp "dd/mm/yyyy hh:mm:ss:mmm " (milliseconds left-aligned
// and blank-padded) and the text with its line feeds stored as CR LF.
// Portable: no POSIX or Windows header, nothing of the library.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace torvex::testing {

struct LogEntry {
    std::string stamp;  // the 24 characters of the time stamp
    std::string text;   // as stored (CR LF)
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

// Splits a log file into its entries: an entry's text runs up to the next
// "\r\n" that starts a time stamp.  ok is false when the file does not start
// with an entry (and then nothing is returned).
inline std::vector<LogEntry> parse_log(const std::string& bytes, bool* ok = nullptr) {
    std::vector<LogEntry> entries;
    const bool starts_with_entry = bytes.compare(0, 2, "\r\n") == 0 && is_log_stamp(bytes, 2);
    if (ok) *ok = starts_with_entry;
    if (!starts_with_entry) return entries;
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

// Line feeds as the log file stores them.
inline std::string with_crlf(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// The stored CR LF turned back into the line feed the writer was handed.
inline std::string without_crlf(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i)
        if (!(s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n')) out += s[i];
    return out;
}

// True when every line feed of the bytes is preceded by a carriage return.
inline bool every_lf_after_cr(const std::string& bytes) {
    for (size_t i = 0; i < bytes.size(); ++i)
        if (bytes[i] == '\n' && (i == 0 || bytes[i - 1] != '\r')) return false;
    return true;
}

// The time stamp of a moment on the library's calendar (year, month, day, hour,
// minute, second, millisecond fields).
template <typename LocalTime>
std::string log_stamp(const LocalTime& t) {
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%02d/%02d/%04d %02d:%02d:%02d:%-3d ", t.day, t.month,
                  t.year, t.hour, t.minute, t.second, t.millisecond);
    return stamp;
}

// The texts of a log written while the fake clock stood at stamped_at, as the
// writer was handed them.  An entry stamped otherwise keeps its stamp in front,
// so that it fails any comparison with the texts expected.
template <typename LocalTime>
std::vector<std::string> split_log_entries(const std::string& stored, const LocalTime& stamped_at) {
    const std::string expected = log_stamp(stamped_at);
    std::vector<std::string> result;
    for (const LogEntry& e : parse_log(stored)) {
        const std::string plain = without_crlf(e.text);
        result.push_back(e.stamp == expected ? plain : "[" + e.stamp + "]" + plain);
    }
    return result;
}

}  // namespace torvex::testing
