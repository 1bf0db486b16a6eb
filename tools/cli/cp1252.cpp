// SPDX-License-Identifier: MIT
#include "cp1252.h"

#include <cctype>
#include <cstdio>

namespace torvex::cli {

namespace {

// Code points of 0x80..0x9F; 0 marks a byte the code page leaves undefined.
// 0xA0..0xFF are the Latin-1 code points themselves.
const char16_t kHighControls[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,       // 88
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,  // 98
};

// Three bytes are enough because no code point here exceeds 0xFFFF. 0xE9 becomes C3 A9, and 0x20AC
// becomes E2 82 AC.
void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

void append_escape(std::string& out, unsigned char byte) {
    switch (byte) {
        case '\n': out += "\\n"; return;
        case '\r': out += "\\r"; return;
        case '\t': out += "\\t"; return;
        // A literal backslash is doubled so that it cannot be mistaken for the start of an escape.
        case '\\': out += "\\\\"; return;
        default: {
            // Holds the backslash, the x, two hex digits and the terminating NUL.
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02X", byte);
            out += hex;
        }
    }
}

// Drops punctuation and case so that spellings such as "UTF-8" and "utf8" compare equal. The casts
// matter: a negative char passed to isalnum or tolower is undefined behaviour.
std::string lower_alnum(std::string_view text) {
    std::string out;
    for (char c : text)
        if (std::isalnum(static_cast<unsigned char>(c)))
            out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace

Charset charset_for_codeset(std::string_view codeset) {
    std::string name = lower_alnum(codeset);
    // "ANSI_X3.4-1968", glibc's name for plain ASCII, reduces to "ansix341968". An empty name also
    // selects UTF-8, while "ISO-8859-1" matches nothing and falls through to raw.
    if (name.empty() || name == "utf8" || name == "ansix341968" || name == "ascii" ||
        name == "usascii" || name == "c" || name == "posix")
        return Charset::kUtf8;
    return Charset::kRaw;
}

std::string cp1252_char_to_utf8(unsigned char byte) {
    std::string out;
    if (byte < 0x80) {
        out += static_cast<char>(byte);
    } else if (byte < 0xA0) {
        // A zero entry appends nothing, and the empty result is how callers recognise an undefined
        // byte.
        if (char16_t cp = kHighControls[byte - 0x80]) append_utf8(out, cp);
    } else {
        append_utf8(out, byte);
    }
    return out;
}

std::string display_text(std::string_view text, Charset charset) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        // Tested before the charset, so controls and backslashes are escaped in raw mode too, and
        // a text always stays on one line.
        if (byte < 0x20 || byte == 0x7F || byte == '\\') {
            append_escape(out, byte);
        } else if (byte < 0x80 || charset == Charset::kRaw) {
            // In raw mode this includes 0x80 to 0x9F, even the bytes Windows-1252 leaves
            // undefined.
            out += c;
        } else {
            std::string converted = cp1252_char_to_utf8(byte);
            // An undefined byte stays visible: 0x81 is shown as \x81.
            if (converted.empty())
                append_escape(out, byte);
            else
                out += converted;
        }
    }
    return out;
}

std::string cp1252_to_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        unsigned char byte = static_cast<unsigned char>(ch);
        if (byte < 0x80) {
            out += ch;
            continue;
        }
        std::string utf8 = cp1252_char_to_utf8(byte);
        // The literal is U+FFFD encoded in UTF-8, so no input byte vanishes silently.
        out += utf8.empty() ? "\xEF\xBF\xBD" : utf8;
    }
    return out;
}

}  // namespace torvex::cli
