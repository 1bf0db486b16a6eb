// SPDX-License-Identifier: MIT
// Showing the library's Windows-1252 texts on a terminal.
#pragma once

#include <string>
#include <string_view>

namespace torvex::cli {

enum class Charset {
    kUtf8,  // convert Windows-1252 to UTF-8
    kRaw,   // pass the bytes through (the terminal speaks an 8-bit charset)
};

// The charset to print in for a locale codeset name (nl_langinfo(CODESET)):
// raw only for a named 8-bit charset; UTF-8, and plain ASCII/C locales, which on
// today's terminals nearly always sit on a UTF-8 display, get UTF-8.
Charset charset_for_codeset(std::string_view codeset);

// One Windows-1252 byte as UTF-8; empty for the five bytes the code page leaves
// undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D).
std::string cp1252_char_to_utf8(unsigned char byte);

// A text for display: control bytes become visible escapes (\n, \r, \t, \xNN),
// as do bytes that have no character; the rest is converted (kUtf8) or kept (kRaw).
std::string display_text(std::string_view text, Charset charset);

// A whole Windows-1252 text as UTF-8, controls kept; the five undefined bytes
// become U+FFFD.  For --json, whose writer escapes the controls itself.
std::string cp1252_to_utf8(std::string_view text);

}  // namespace torvex::cli
