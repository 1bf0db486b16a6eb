// SPDX-License-Identifier: MIT
#include "commands/base64_decoder.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace torvex {

namespace {

// Turns Base64 text into bytes with a table from each byte to its six-bit value, built at compile
// time. decode_base64 shifts values into a group and writes three bytes per four values;
// payload_field cuts one field out of a longer reply.
constexpr uint8_t kSkip = 0xFF;

constexpr std::array<uint8_t, 256> make_values() {
    std::array<uint8_t, 256> v{};
    for (auto& x : v) x = kSkip;
    for (int i = 0; i < 26; ++i) {
        v['A' + i] = static_cast<uint8_t>(i);
        v['a' + i] = static_cast<uint8_t>(26 + i);
    }
    for (int i = 0; i < 10; ++i) v['0' + i] = static_cast<uint8_t>(52 + i);
    v['+'] = 62;
    v['/'] = 63;
    return v;
}

constexpr std::array<uint8_t, 256> kValues = make_values();

}  // namespace

size_t decode_base64(std::string_view text, char* output, size_t capacity) {
    size_t written = 0;
    uint32_t group = 0;
    int values = 0;
    // Bytes past capacity are dropped, while the loop runs on to the end of the text.
    auto put = [&](uint32_t byte) {
        if (written < capacity) output[written++] = static_cast<char>(byte & 0xFF);
    };
    for (char ch : text) {
        uint8_t v = kValues[static_cast<uint8_t>(ch)];
        if (v == kSkip) continue;
        group = (group << 6) | v;
        if (++values == 4) {
            put(group >> 16);
            put(group >> 8);
            put(group);
            group = 0;
            values = 0;
        }
    }
    // A last group of three values gives two bytes, of two values one byte.
    if (values == 3) {
        // QUI= gives the values 16, 20 and 8, so group is 66824: shifted by 10 it is 65, shifted
        // by 2 its low byte is 66, which makes AB.
        put(group >> 10);
        put(group >> 2);
    } else if (values == 2) {
        put(group >> 4);
    }
    return written;
}

std::string_view payload_field(const char* text) {
    const char* end = std::strchr(text, '|');
    return end ? std::string_view(text, static_cast<size_t>(end - text)) : std::string_view(text);
}

}  // namespace torvex
