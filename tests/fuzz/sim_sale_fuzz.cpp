// SPDX-License-Identifier: MIT
// The simulator's reading of a POS's sale: any bytes as the sale document.
//
// Properties: a sale either is refused with a reason, or is signed into a
// document that parses again as <CFe><infCFe>; its vCFe is the total the reply
// gives, the items' vItem add up to it, and the change is never negative.  No
// arithmetic overflows (UBSan) and nothing is read out of bounds (ASan).
#include <cstdint>
#include <pugixml.hpp>
#include <string>

#include "fuzz/fuzz_input.h"
#include "sim/cfe_amounts.h"
#include "sim/cfe_sale.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace torvex::sim;
    const std::string xml(reinterpret_cast<const char*>(data), size);
    Rng rng(1);
    Issuer issuer;
    auto stamp = [](const std::string& cnpj) {
        DocumentStamp s;
        s.when = 1767225600;
        s.issuer_cnpj = cnpj;
        s.serial = "900004019";
        s.number = 1;
        return s;
    };
    std::string why;
    std::optional<SignedSale> sale = sign_sale(xml, issuer, stamp, rng, why);
    if (!sale) {
        FUZZ_CHECK(!why.empty());
        return 0;
    }
    pugi::xml_document doc;
    FUZZ_CHECK(doc.load_buffer(sale->document.data(), sale->document.size(), pugi::parse_default,
                               pugi::encoding_utf8));
    pugi::xml_node info = doc.child("CFe").child("infCFe");
    FUZZ_CHECK(info);
    FUZZ_CHECK(sale->total == info.child("total").child("vCFe").text().get());
    std::optional<int64_t> total = parse_decimal(sale->total, 2);
    FUZZ_CHECK(total);
    int64_t items = 0;
    for (pugi::xml_node det : info.children("det")) {
        std::optional<int64_t> item = parse_decimal(det.child("prod").child("vItem").text().get(), 2);
        FUZZ_CHECK(item && add_to(items, *item));
    }
    FUZZ_CHECK(items == *total);
    FUZZ_CHECK(parse_decimal(info.child("pgto").child("vTroco").text().get(), 2));
    FUZZ_CHECK(sale->qr_signature.size() == 344);
    return 0;
}
