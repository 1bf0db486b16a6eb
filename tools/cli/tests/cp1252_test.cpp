// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include "cp1252.h"

namespace torvex::cli {
namespace {

// Checks how Windows-1252 text from the device library is made printable: letters become UTF-8, or
// stay as bytes in raw mode, and control characters become visible escapes in both.
TEST(Cp1252, LibraryMessagesBecomeUtf8) {
    EXPECT_EQ(display_text("SAT em opera\xE7\xE3o", Charset::kUtf8), "SAT em opera\u00e7\u00e3o");
    EXPECT_EQ(display_text("Sess\xE3o n\xE3o existe", Charset::kUtf8), "Sess\u00e3o n\u00e3o existe");
    EXPECT_EQ(display_text("plain ascii |08000|", Charset::kUtf8), "plain ascii |08000|");
}

TEST(Cp1252, EveryByteOfTheHighHalf) {
    struct Case {
        unsigned char byte;
        const char* utf8;
    } cases[] = {
        {0x80, "\u20ac"}, {0x82, "\u201a"}, {0x85, "\u2026"}, {0x8A, "\u0160"}, {0x8C, "\u0152"},
        {0x91, "\u2018"}, {0x93, "\u201c"}, {0x96, "\u2013"}, {0x99, "\u2122"}, {0x9F, "\u0178"},
        {0xA0, "\u00a0"}, {0xC7, "\u00c7"}, {0xE9, "\u00e9"}, {0xFF, "\u00ff"},
    };
    // Bytes from A0 up equal their Unicode code points; 80 to 9F need a table, as 80 giving U+20AC
    // shows.
    for (const Case& c : cases) EXPECT_EQ(cp1252_char_to_utf8(c.byte), c.utf8) << int(c.byte);
    // The code page leaves these five unassigned. The empty result lets display_text show them as
    // \x81 and the like.
    for (unsigned char undefined : {0x81, 0x8D, 0x8F, 0x90, 0x9D})
        EXPECT_EQ(cp1252_char_to_utf8(undefined), "") << int(undefined);
}

TEST(Cp1252, ControlsAndUndefinedBytesStayVisible) {
    EXPECT_EQ(display_text("Codigo: 06000.\nEmitido", Charset::kUtf8), "Codigo: 06000.\\nEmitido");
    EXPECT_EQ(display_text(std::string("a\r\tb\x01\x7F", 6), Charset::kUtf8), "a\\r\\tb\\x01\\x7F");
    EXPECT_EQ(display_text("x\x81y", Charset::kUtf8), "x\\x81y");
    // A real backslash is doubled, so it cannot be mistaken for an escape.
    EXPECT_EQ(display_text("a\\b", Charset::kUtf8), "a\\\\b");
}

TEST(Cp1252, RawKeepsTheBytesButStillShowsControls) {
    EXPECT_EQ(display_text("opera\xE7\xE3o\n", Charset::kRaw), "opera\xE7\xE3o\\n");
}

TEST(Cp1252, CharsetFromTheLocale) {
    // Plain ASCII and an unnamed codeset also get UTF-8.
    for (const char* utf8 : {"UTF-8", "utf8", "ANSI_X3.4-1968", ""})
        EXPECT_EQ(charset_for_codeset(utf8), Charset::kUtf8) << utf8;
    for (const char* raw : {"ISO-8859-1", "ISO-8859-15", "CP1252"})
        EXPECT_EQ(charset_for_codeset(raw), Charset::kRaw) << raw;
}

}  // namespace
}  // namespace torvex::cli
