// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/last_error.h"

namespace torvex::testing {
namespace {

// Checks how LastError keeps a code and a fixed text area of 800 bytes, and how it copies both out
// as one record. This helper returns the whole area instead of stopping at the first zero, so
// leftovers of an earlier, longer text behind the terminator make a comparison fail.
std::string text_area(const LastError& e) { return std::string(e.text(), kErrorTextSize); }

TEST(LastError, SetZeroFillsTheWholeTextFirst) {
    LastError e;
    e.set(1, std::string(700, 'x').c_str());
    e.set(0x8001, "short");
    EXPECT_EQ(e.code(), 0x8001);
    EXPECT_EQ(text_area(e), "short" + std::string(kErrorTextSize - 5, '\0'));
}

TEST(LastError, TextCutTo799Characters) {
    LastError e;
    e.set(1, std::string(900, 'x').c_str());
    EXPECT_EQ(std::strlen(e.text()), 799u);
    e.set_text(std::string(2000, 'y').c_str());
    EXPECT_EQ(text_area(e), std::string(799, 'y') + '\0');
}

TEST(LastError, SetTextKeepsTheCodeAndResetClearsBoth) {
    LastError e;
    e.set(0x8001, "a");
    e.set_text("Codigo: 08000.\nSAT em opera\xE7\xE3o");
    EXPECT_EQ(e.code(), 0x8001);
    EXPECT_STREQ(e.text(), "Codigo: 08000.\nSAT em opera\xE7\xE3o");
    e.reset();
    EXPECT_EQ(e.code(), 0);
    EXPECT_EQ(text_area(e), std::string(kErrorTextSize, '\0'));
}

// The source lies inside the area that set() zero-fills, so the text has to be secured before the
// fill. Starting 5 characters in drops "Erro " and makes source and destination overlap.
TEST(LastError, OwnTextCanBeStoredAgain) {
    LastError e;
    e.set(1, "Erro ao tentar abrir a porta de comunicacao!!");
    e.set(0x8001, e.text());
    EXPECT_STREQ(e.text(), "Erro ao tentar abrir a porta de comunicacao!!");
    e.set_text(e.text() + 5);
    EXPECT_STREQ(e.text(), "ao tentar abrir a porta de comunicacao!!");
}

TEST(LastError, CopyOutLayout) {
    LastError e;
    e.set(-2, "ab");
    // Four guard bytes follow the 804 of the record: 4 for the code and 800 for the text.
    unsigned char record[kErrorRecordSize + 4];
    std::memset(record, 0xAA, sizeof record);
    e.copy_out(record);
    const unsigned char code[4] = {0xFE, 0xFF, 0xFF, 0xFF};  // little-endian -2
    EXPECT_EQ(0, std::memcmp(record, code, 4));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(record) + 4, kErrorTextSize),
              "ab" + std::string(kErrorTextSize - 2, '\0'));
    EXPECT_EQ(record[kErrorRecordSize], 0xAA);  // 804 bytes, not one more
}

}  // namespace
}  // namespace torvex::testing
