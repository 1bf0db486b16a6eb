// SPDX-License-Identifier: MIT
// The Base64 decoder with its field end: the document field of a reply, up to
// its "|" or its terminator, decoded into a result of some capacity.
//
// Input: one byte, the capacity (0: as large as the text; otherwise that many
// bytes), then the reply text.
//
// Properties: the field ends at the first "|" or zero byte; the decoder writes
// 6 bits per alphabet character, whole bytes only, never past its capacity; the
// standard encoding of any bytes decodes back to them, whatever blanks, line
// ends and padding lie between.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "commands/base64_decoder.h"
#include "fuzz/fuzz_input.h"

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The standard form with "=" padding, and a line end every 76 characters as a
// mail encoder writes it.
std::string encode(const std::string& bytes) {
    std::string out;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        uint32_t group = static_cast<uint8_t>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) group |= static_cast<uint8_t>(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size()) group |= static_cast<uint8_t>(bytes[i + 2]);
        out += kAlphabet[group >> 18];
        out += kAlphabet[(group >> 12) & 63];
        out += i + 1 < bytes.size() ? kAlphabet[(group >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? kAlphabet[group & 63] : '=';
        if (out.size() % 78 == 76) out += "\r\n";
    }
    return out;
}

size_t alphabet_characters(std::string_view text) {
    size_t n = 0;
    for (char c : text)
        if (c != '\0' && std::strchr(kAlphabet, c)) ++n;
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace torvex;
    fuzz::InputReader in(data, size);
    uint8_t capacity_byte = in.byte();
    std::string text = in.rest();
    const size_t capacity = capacity_byte ? capacity_byte : text.size();

    // The field end, on a terminated copy of exactly the text's size.
    std::unique_ptr<char[]> reply(new char[text.size() + 1]);
    std::memcpy(reply.get(), text.data(), text.size());
    reply[text.size()] = '\0';
    std::string_view field = payload_field(reply.get());
    const size_t end = std::min(text.find('|'), std::strlen(reply.get()));
    FUZZ_CHECK(field.data() == reply.get() && field.size() == end);

    // A canary byte just past the capacity.
    std::vector<char> output(capacity + 1, '\x5A');
    size_t written = decode_base64(field, output.data(), capacity);
    FUZZ_CHECK(output[capacity] == '\x5A');
    FUZZ_CHECK(written == std::min(capacity, alphabet_characters(field) * 6 / 8));

    std::string encoded = encode(text);
    std::vector<char> decoded(text.size() + 1, '\x5A');
    FUZZ_CHECK(decode_base64(encoded, decoded.data(), text.size()) == text.size());
    FUZZ_CHECK(std::memcmp(decoded.data(), text.data(), text.size()) == 0);
    FUZZ_CHECK(decoded[text.size()] == '\x5A');
    return 0;
}
