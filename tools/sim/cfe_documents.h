// SPDX-License-Identifier: MIT
// What the simulated device's fiscal documents are made of: access keys, the
// device's clock in the layouts of the documents and the random Base64 that
// stands in for signatures (they look and parse like a device's, they are not
// real ones).  The documents themselves: cfe_sale.h.
#pragma once

#include <ctime>
#include <random>
#include <string>

namespace torvex::sim {

using Rng = std::mt19937;

std::string local_time_text(std::time_t when, const char* format);  // strftime, local time
inline std::string timestamp14(std::time_t when) { return local_time_text(when, "%Y%m%d%H%M%S"); }

// The digits of text, left-padded with zeros to width or cut to its last width digits.
std::string digits_field(const std::string& text, size_t width);

// Check digit of an access key: weights 2..9 from the right, 11 - sum mod 11, 0 for 10 and 11.
char mod11_check_digit(const std::string& digits);

// What an access key is made of; see access_key().
struct DocumentStamp {
    std::time_t when = 0;
    std::string issuer_cnpj;  // 14 digits
    std::string serial;       // 9 digits
    unsigned number = 0;      // CF-e number, 1..999999
    unsigned random_code = 0; // 0..999999
};

// 44 digits: cUF 35, yymm, issuer CNPJ, model 59, serial, number, random code, check digit.
std::string access_key(const DocumentStamp& stamp);

std::string random_base64(Rng& rng, size_t byte_count);

}  // namespace torvex::sim
