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

bool reply_checksum_checked(const char* bytes, size_t length) {
    std::string text(bytes, strnlen(bytes, length));
    size_t key = text.find("ConfereSomaResposta");
    if (key == std::string::npos) return true;
    size_t flag = value_start(text, key);
    return flag == std::string::npos || flag >= text.size() || text[flag] != '0';
}

}  // namespace torvex
