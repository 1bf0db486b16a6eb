// SPDX-License-Identifier: MIT
// The sale document the benchmarks send: a CF-e of about a given size.  Shared
// by the benchmarks on Linux and by the Windows one, so it needs nothing but
// the standard library.
#pragma once

#include <cstddef>
#include <string>

namespace torvex::bench {

// A CF-e of about `size` bytes: a header, as many items as it takes, and a
// payment of their total (a device refuses a sale paid short).
inline std::string sale_document(size_t size) {
    unsigned long long total_cents = 0;
    std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><CFe xmlns=\"http://www.fazenda.sp.gov.br/sat\">"
        "<infCFe versaoDadosEnt=\"0.07\"><ide><CNPJ>16716114000172</CNPJ>"
        "<signAC>SGR-SAT SISTEMA DE GESTAO E RETAGUARDA DO SAT</signAC><numeroCaixa>001</numeroCaixa>"
        "</ide><emit><CNPJ>08723218000186</CNPJ><IE>149626224113</IE></emit><dest/>";
    for (unsigned item = 1; xml.size() < size; ++item) {
        std::string n = std::to_string(item);
        total_cents += (1 + item % 5) * (item % 97 * 100ull + 75);
        xml += "<det nItem=\"" + n + "\"><prod><cProd>" + std::to_string(7891000000000ull + item * 7) +
               "</cProd><xProd>PRODUTO " + n + "</xProd><NCM>" + std::to_string(19059090 + item % 13) +
               "</NCM><CFOP>5102</CFOP><uCom>UN</uCom><qCom>" + std::to_string(1 + item % 5) +
               ".0000</qCom><vUnCom>" + std::to_string(item % 97) + ".75</vUnCom>"
               "<indRegra>A</indRegra></prod><imposto><ICMS><ICMS00><Orig>0</Orig><CST>00</CST>"
               "<pICMS>18.00</pICMS></ICMS00></ICMS></imposto></det>";
    }
    const std::string cents = std::to_string(100 + total_cents % 100);  // two digits after "1"
    xml += "<total/><pgto><MP><cMP>01</cMP><vMP>" + std::to_string(total_cents / 100) + "." +
           cents.substr(1) + "</vMP></MP></pgto></infCFe></CFe>";
    return xml;
}

}  // namespace torvex::bench
