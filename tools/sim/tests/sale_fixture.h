// SPDX-License-Identifier: MIT
// A sale as the host sends it, for the device and state tests.
#pragma once

#include <cstdint>
#include <string>

#include "codec.h"

namespace torvex::sim {

// Builds the parameters of a sale command and decodes the documents that come back. The XML is
// compressed first, because the little-endian length after the code counts compressed bytes; the
// stream follows it with no separator.
inline std::string sale_params(const std::string& code, const std::string& xml) {
    std::string stream = zlib_compress(xml);
    std::string params = code + "|";
    append_le32(params, static_cast<uint32_t>(stream.size()));
    return params + stream;
}

inline const char kSale[] =
    "<CFe><infCFe versaoDadosEnt=\"0.07\"><ide><CNPJ>16716114000172</CNPJ></ide>"
    "<emit><CNPJ>61099008000141</CNPJ><IE>111111111111</IE></emit>"
    "<dest><CPF>12345678909</CPF></dest><det nItem=\"1\"><prod><cProd>1</cProd>"
    "<qCom>1.0000</qCom><vUnCom>12.50</vUnCom><indRegra>A</indRegra></prod></det>"
    "<total/><pgto><MP><cMP>01</cMP><vMP>12.50</vMP></MP></pgto>"
    "</infCFe></CFe>";

// The documents in the replies, for the tests to read.
inline std::string base64_decode(const std::string& text) {
    std::string out;
    uint32_t acc = 0;
    int bits = 0;
    for (char c : text) {
        int v;
        if (c >= 'A' && c <= 'Z') v = c - 'A';
        else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
        else if (c >= '0' && c <= '9') v = c - '0' + 52;
        else if (c == '+') v = 62;
        else if (c == '/') v = 63;
        else continue;
        // Old bits fall off the top of acc, and bits counts those not yet written out. For "TW",
        // 19 and 22 give 1238 with 12 bits; shifted right by 4 that is 77, 'M'. Padding is
        // skipped.
        acc = acc << 6 | static_cast<uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((acc >> bits) & 0xFF));
        }
    }
    return out;
}

}  // namespace torvex::sim
