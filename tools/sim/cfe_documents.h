// SPDX-License-Identifier: MIT
// The fiscal documents the simulated device issues: access keys, the signed CF-e
// returned for a sale or an end-to-end test, and the cancellation CF-e.  They are
// meant to look and parse like a device's output, not to carry a real signature.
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

// The text of the first <tag> inside the first <parent> element ("" when either
// is missing or empty).  An empty parent searches the whole document.
std::string element_text(const std::string& xml, const std::string& parent, const std::string& tag);

std::string random_base64(Rng& rng, size_t byte_count);

// The sale as the device returns it: Id="CFe<key>" on <infCFe>, the device's
// fields in <ide>, and a filled <Signature> element.
std::string sign_sale(const std::string& sale_xml, const DocumentStamp& stamp, Rng& rng);

// The cancellation CF-e of the sale with access key sale_key ("CFe" + 44 digits).
std::string cancellation_document(const DocumentStamp& stamp, const std::string& sale_key,
                                  const std::string& total, const std::string& buyer_id, Rng& rng);

}  // namespace torvex::sim
