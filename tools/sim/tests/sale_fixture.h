// SPDX-License-Identifier: MIT
// A sale as the host sends it, for the device and state tests.
#pragma once

#include <string>

#include "codec.h"

namespace torvex::sim {

inline std::string sale_params(const std::string& code, const std::string& xml) {
    std::string stream = zlib_compress(xml);
    std::string params = code + "|";
    append_le32(params, static_cast<uint32_t>(stream.size()));
    return params + stream;
}

inline const char kSale[] =
    "<CFe><infCFe versaoDadosEnt=\"0.07\"><ide><CNPJ>16716114000172</CNPJ></ide>"
    "<emit><CNPJ>61099008000141</CNPJ><IE>111111111111</IE></emit>"
    "<dest><CPF>12345678909</CPF></dest><det nItem=\"1\"><prod><cProd>1</cProd></prod></det>"
    "<total><vCFe>12.50</vCFe></total><pgto><MP><cMP>01</cMP><vMP>12.50</vMP></MP></pgto>"
    "</infCFe></CFe>";

}  // namespace torvex::sim
