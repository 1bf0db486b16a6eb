// SPDX-License-Identifier: MIT
#include "support/log_configuration.h"

#include <cstring>

namespace torvex {

const char kConfigurationFileName[] = "sattavio.ini";

namespace {

// Position just past the first "=" at or after from, and past blanks (not tabs).
size_t value_start(const std::string& text, size_t from) {
    size_t equals = text.find('=', from);
    if (equals == std::string::npos) return std::string::npos;
    size_t at = equals + 1;
    while (at < text.size() && text[at] == ' ') ++at;
    return at;
}

}  // namespace

std::string log_file_name_from_configuration(const char* bytes, size_t length) {
    std::string text(bytes, strnlen(bytes, length));

    size_t key = text.find("GeraArqLog");
    if (key == std::string::npos) return {};
    size_t flag = value_start(text, key);
    // Only the first character counts: "10" or "1 yes" also switch logging on.
    if (flag == std::string::npos || flag >= text.size() || text[flag] != '1') return {};

    size_t name_key = text.find("NomeArqLog", flag);
    if (name_key == std::string::npos) return {};
    size_t start = value_start(text, name_key);
    if (start == std::string::npos) return {};

    // The name ends at the first control byte or non-ASCII byte; blanks stay.
    size_t end = start;
    while (end < text.size()) {
        unsigned char c = static_cast<unsigned char>(text[end]);
        if (c < 0x20 || c > 0x7F) break;
        ++end;
    }
    return text.substr(start, end - start);
}

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_line_end(char c) { return c == '\r' || c == '\n'; }

// The value when the line [at, end) gives key, as configuration_line_value reads it.
bool line_value(const char* line, const char* end, const char* key, size_t key_length,
                std::string& value) {
    while (line < end && is_blank(*line)) ++line;
    if (static_cast<size_t>(end - line) < key_length ||
        std::memcmp(line, key, key_length) != 0)
        return false;  // a comment's ";" or "#" fails here too
    line += key_length;
    while (line < end && is_blank(*line)) ++line;
    if (line == end || *line != '=') return false;
    ++line;
    while (line < end && is_blank(*line)) ++line;
    while (end > line && is_blank(end[-1])) --end;
    value.assign(line, end);
    return true;
}

}  // namespace

bool configuration_line_value(const char* bytes, size_t length, const char* key,
                              std::string& value) {
    const size_t key_length = std::strlen(key);
    if (key_length == 0) return false;
    const char* at = bytes;
    const char* const text_end = bytes + strnlen(bytes, length);
    // Notepad saves UTF-8 with a byte order mark before the first line.
    if (text_end - at >= 3 && std::memcmp(at, "\xEF\xBB\xBF", 3) == 0) at += 3;
    while (at < text_end) {
        const char* line_end = at;
        while (line_end < text_end && !is_line_end(*line_end)) ++line_end;
        if (line_value(at, line_end, key, key_length, value)) return true;
        if (line_end == text_end) break;
        at = line_end + 1;
    }
    return false;
}

bool reply_checksum_checked(const char* bytes, size_t length) {
    std::string value;
    return !configuration_line_value(bytes, length, "ConfereSomaResposta", value) ||
           value != "0";
}

}  // namespace torvex
