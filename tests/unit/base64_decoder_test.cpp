// SPDX-License-Identifier: MIT
#include "commands/base64_decoder.h"

#include <gtest/gtest.h>

#include <string>

namespace torvex {
namespace {

// The returned count trims the buffer, so a comparison covers the length and any zero bytes. Text
// that decodes to more than the capacity needs a larger one passed in.
std::string decoded(const std::string& text, size_t capacity = 64) {
    std::string out(capacity, '\0');
    out.resize(decode_base64(text, &out[0], capacity));
    return out;
}

struct Vector {
    const char* text;
    std::string bytes;
    // GoogleTest finds this by argument-dependent lookup; without it a failing case would be shown
    // as the struct's raw bytes.
    friend void PrintTo(const Vector& v, std::ostream* os) { *os << '"' << v.text << '"'; }
};

class Base64Vectors : public ::testing::TestWithParam<Vector> {};

TEST_P(Base64Vectors, Decode) { EXPECT_EQ(decoded(GetParam().text), GetParam().bytes); }

// In "Zg==Zm8" the values 25, 32, 25, 38 form one group, giving 0x66 0x06 0x66, and the final "8"
// is left over alone.
INSTANTIATE_TEST_SUITE_P(
    Rfc4648AndWithoutPadding, Base64Vectors,
    ::testing::Values(Vector{"", ""}, Vector{"Zg==", "f"}, Vector{"Zm8=", "fo"},
                      Vector{"Zm9v", "foo"}, Vector{"Zm9vYg==", "foob"},
                      Vector{"Zm9vYmE=", "fooba"}, Vector{"Zm9vYmFy", "foobar"},
                      Vector{"Zg", "f"}, Vector{"Zm8", "fo"}, Vector{"Zm9vYg", "foob"},
                      // a single value left over gives nothing
                      Vector{"Zm9vY", "foo"},
                      // blanks and line ends are skipped
                      Vector{"Zm9v\r\nYm\tFy \n", "foobar"},
                      // "=" ends nothing: the values behind it fill the same group
                      Vector{"Zg==Zm8", std::string("f\x06" "f", 3)},
                      Vector{"+/+/", "\xFB\xFF\xBF"}, Vector{"AAAA", std::string(3, '\0')}));

TEST(Base64, EveryByteValue) {
    std::string all;
    for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
    // Encoded with the standard alphabet by hand, 76 characters a line.
    static const char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    for (size_t i = 0; i < all.size(); i += 3) {
        // Three bytes make four 6-bit values: 00 01 02 gives 0, 0, 4, 2, so "AAEC".
        unsigned v = static_cast<unsigned char>(all[i]) << 16;
        if (i + 1 < all.size()) v |= static_cast<unsigned char>(all[i + 1]) << 8;
        if (i + 2 < all.size()) v |= static_cast<unsigned char>(all[i + 2]);
        text += kAlphabet[(v >> 18) & 63];
        text += kAlphabet[(v >> 12) & 63];
        // 256 is 85 * 3 + 1, so the last group holds only 0xFF and becomes "/w==".
        text += i + 1 < all.size() ? kAlphabet[(v >> 6) & 63] : '=';
        text += i + 2 < all.size() ? kAlphabet[v & 63] : '=';
        // A full line is 76 characters plus its newline, 77 in all. Groups add four characters and
        // 76 is a multiple of four, so the test can't step over a line's end.
        if (text.size() % 77 == 76) text += '\n';
    }
    EXPECT_EQ(decoded(text, 512), all);
}

TEST(Base64, NeverWritesPastTheCapacity) {
    char out[4] = {'.', '.', '.', '.'};
    // The text holds six bytes; the untouched dots show that writing stopped after two.
    EXPECT_EQ(decode_base64("Zm9vYmFy", out, 2), 2u);
    EXPECT_EQ(std::string(out, 4), "fo..");
}

TEST(Base64, PayloadFieldEndsAtTheNextSeparator) {
    // Without a separator the whole text is the field; a leading one leaves it empty.
    EXPECT_EQ(payload_field("Zm9v|20240101|CFe1"), "Zm9v");
    EXPECT_EQ(payload_field("Zm9v"), "Zm9v");
    EXPECT_EQ(payload_field("|Zm9v"), "");
    EXPECT_EQ(payload_field(""), "");
}

}  // namespace
}  // namespace torvex
