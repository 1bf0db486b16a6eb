// SPDX-License-Identifier: MIT
#include "cfe_documents.h"

#include <cctype>
#include <cstdio>

#include "codec.h"

namespace torvex::sim {

// Supplies the identifying pieces of a fiscal document. access_key joins fixed codes, the local
// year and month and fixed-width digit fields, then appends the check digit computed over exactly
// that text, so the digit has to come last. random_base64 takes one generator call per byte, so an
// equally seeded generator repeats its output.
std::string local_time_text(std::time_t when, const char* format) {
    // The simulator is single-threaded: localtime's shared result is safe here,
    // and it is the one spelling both C libraries have.
    const std::tm* local = std::localtime(&when);
    if (!local) return std::string();
    std::tm parts = *local;
    char text[32];
    size_t n = std::strftime(text, sizeof text, format, &parts);
    // strftime returns 0 when the text does not fit, which gives an empty string here.
    return std::string(text, n);
}

std::string digits_field(const std::string& text, size_t width) {
    std::string digits;
    for (char c : text)
        if (std::isdigit(static_cast<unsigned char>(c))) digits += c;
    if (digits.size() >= width) return digits.substr(digits.size() - width);
    return std::string(width - digits.size(), '0') + digits;
}

char mod11_check_digit(const std::string& digits) {
    unsigned sum = 0;
    unsigned weight = 2;
    for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
        sum += static_cast<unsigned>(*it - '0') * weight;
        weight = weight == 9 ? 2 : weight + 1;
    }
    // For "12" the sum is 2*2 + 1*3 = 7 and the digit 4. Remainders 0 and 1 give 11 and 10, which
    // both become 0.
    unsigned digit = 11 - sum % 11;
    return digit >= 10 ? '0' : static_cast<char>('0' + digit);
}

std::string access_key(const DocumentStamp& s) {
    char numbers[16];
    // The modulo holds each number to six digits, so the twelve characters fit the buffer and the
    // key keeps its length.
    std::snprintf(numbers, sizeof numbers, "%06u%06u", s.number % 1000000, s.random_code % 1000000);
    std::string key = "35" + local_time_text(s.when, "%y%m") + digits_field(s.issuer_cnpj, 14) +
                      "59" + digits_field(s.serial, 9) + numbers;
    return key + mod11_check_digit(key);
}

std::string random_base64(Rng& rng, size_t byte_count) {
    std::string bytes(byte_count, '\0');
    for (char& b : bytes) b = static_cast<char>(rng() & 0xFF);
    return base64_encode(bytes);
}

}  // namespace torvex::sim
