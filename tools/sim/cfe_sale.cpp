// SPDX-License-Identifier: MIT
#include "cfe_sale.h"

#include <cstring>
#include <pugixml.hpp>
#include <vector>

#include "cfe_amounts.h"

namespace torvex::sim {

namespace {

using pugi::xml_node;

// Turns the sale XML of a point of sale into the completed document a device would return, and
// later builds the document that cancels it. sign_sale first reads the sale and checks item
// amounts, totals and payments, then asks make_stamp for the document's identity and writes a new
// XML tree next to the parsed one. Elements are appended in output order, so the order of the
// calls is the layout. The SaleRecord it fills carries what cancellation_document needs, and both
// share the helpers for ide, emit and Signature.
const char kLayoutVersion[] = "0.08";
const char kSoftwareVersion[] = "010000";  // versaoSB: 01.00.00
const char kTestEnvironment[] = "2";       // tpAmb: receipts say it is not a fiscal document

// pugixml may hand over the output in several pieces, so write appends instead of assigning.
struct StringWriter : pugi::xml_writer {
    std::string out;
    void write(const void* data, size_t size) override {
        out.append(static_cast<const char*>(data), size);
    }
};

std::string serialized(const pugi::xml_document& doc) {
    StringWriter writer;
    // format_raw adds no indentation or line breaks between elements.
    doc.save(writer, "", pugi::format_raw, pugi::encoding_utf8);
    return writer.out;
}

pugi::xml_document new_document() {
    pugi::xml_document doc;
    // The declaration has to be the first node, so it is added before the caller appends a root.
    xml_node declaration = doc.append_child(pugi::node_declaration);
    declaration.append_attribute("version") = "1.0";
    declaration.append_attribute("encoding") = "UTF-8";
    return doc;
}

// The sale's bytes are kept as sent: no conversion from a declared encoding.
bool parse(const std::string& xml, pugi::xml_document& doc) {
    // load_buffer works on its own copy, so the document does not depend on xml afterwards.
    return doc.load_buffer(xml.data(), xml.size(), pugi::parse_default, pugi::encoding_utf8).status ==
           pugi::status_ok;
}

// A missing parent or child yields a null handle whose text is "", so absent and empty elements
// look the same to callers.
std::string value_of(xml_node parent, const char* name) { return parent.child(name).text().get(); }

xml_node add(xml_node parent, const char* name, const std::string& value) {
    xml_node node = parent.append_child(name);
    node.text().set(value.c_str());
    return node;
}

void copy_child(xml_node from, xml_node to, const char* name) {
    // Nothing is created when the source lacks the element, so optional elements stay absent
    // instead of turning up empty.
    if (xml_node child = from.child(name)) to.append_copy(child);
}

// An amount of the sale: 0 when absent, nothing when present but not a number
// a CF-e field holds.
std::optional<int64_t> amount(xml_node parent, const char* name, int decimals) {
    xml_node node = parent.child(name);
    if (!node) return 0;
    std::optional<int64_t> value = parse_decimal(node.text().get(), decimals);
    // The limit applies to the scaled integer whatever its decimals, so a quantity with 4 decimals
    // stops at 99999999999.9999. It also keeps the few additions callers make on these values far
    // from overflow. An element that is present but empty gives nothing, not 0.
    if (value && *value > kMaxAmount) return std::nullopt;
    return value;
}

// CPF wins when both are given, and the result is empty when neither is. The record keeps only
// this one string, so cancellation_document has to tell the two apart by length.
std::string buyer_of(xml_node dest) {
    std::string id = value_of(dest, "CPF");
    return id.empty() ? value_of(dest, "CNPJ") : id;
}

// Shared by sales and cancellations. The key must come from access_key with this same stamp, or
// the separate number, code, serial and date would disagree with the digits inside the key.
void add_ide(xml_node ide, const DocumentStamp& stamp, const std::string& key,
             const std::string& software_house_cnpj, const std::string& sign_ac,
             const std::string& qr_signature, const std::string& register_number) {
    char number[8], code[8];
    std::snprintf(number, sizeof number, "%06u", stamp.number % 1000000);
    std::snprintf(code, sizeof code, "%06u", stamp.random_code % 1000000);
    add(ide, "cUF", "35");
    add(ide, "cNF", code);
    add(ide, "mod", "59");
    add(ide, "nserieSAT", digits_field(stamp.serial, 9));
    add(ide, "nCFe", number);
    add(ide, "dEmi", local_time_text(stamp.when, "%Y%m%d"));
    add(ide, "hEmi", local_time_text(stamp.when, "%H%M%S"));
    // access_key puts the check digit last, so the key's last character is the digit itself.
    add(ide, "cDV", std::string(1, key.back()));
    add(ide, "tpAmb", kTestEnvironment);
    add(ide, "CNPJ", software_house_cnpj);
    add(ide, "signAC", sign_ac);
    add(ide, "assinaturaQRCODE", qr_signature);
    // An absent register number arrives here as an empty string and becomes "001".
    add(ide, "numeroCaixa", register_number.empty() ? "001" : register_number);
}

// Registrations given by the sale win over the configured ones, which only fill in for empty text.
// Name, address and tax regime come from the issuer alone.
void add_emit(xml_node emit, const Issuer& issuer, const std::string& cnpj, const std::string& ie,
              const std::string& im) {
    add(emit, "CNPJ", cnpj);
    add(emit, "xNome", issuer.name);
    add(emit, "xFant", issuer.trade_name);
    xml_node address = emit.append_child("enderEmit");
    add(address, "xLgr", issuer.street);
    add(address, "nro", issuer.number);
    add(address, "xBairro", issuer.district);
    add(address, "xMun", issuer.city);
    add(address, "CEP", issuer.postcode);
    add(emit, "IE", ie.empty() ? issuer.state_registration : ie);
    add(emit, "IM", im.empty() ? issuer.municipal_registration : im);
    add(emit, "cRegTrib", issuer.tax_regime);
}

// Has the shape of an XML signature, but its digest, signature and certificate are random bytes,
// not computed from the document. Each call draws from rng in turn, so reordering the three
// changes the output for a given seed.
void add_signature(xml_node parent, const std::string& key, Rng& rng) {
    xml_node signature = parent.append_child("Signature");
    signature.append_attribute("xmlns") = "http://www.w3.org/2000/09/xmldsig#";
    xml_node info = signature.append_child("SignedInfo");
    auto algorithm = [](xml_node node, const char* uri) {
        node.append_attribute("Algorithm") = uri;
        return node;
    };
    const char* c14n = "http://www.w3.org/TR/2001/REC-xml-c14n-20010315";
    algorithm(info.append_child("CanonicalizationMethod"), c14n);
    algorithm(info.append_child("SignatureMethod"), "http://www.w3.org/2001/04/xmldsig-more#rsa-sha256");
    xml_node reference = info.append_child("Reference");
    // Must match the Id attribute of infCFe; both callers set that Id from the same key, "CFe"
    // prefix included.
    reference.append_attribute("URI") = ("#" + key).c_str();
    xml_node transforms = reference.append_child("Transforms");
    algorithm(transforms.append_child("Transform"), "http://www.w3.org/2000/09/xmldsig#enveloped-signature");
    algorithm(transforms.append_child("Transform"), c14n);
    algorithm(reference.append_child("DigestMethod"), "http://www.w3.org/2001/04/xmlenc#sha256");
    // 32 bytes is the length of a SHA-256 digest, and the 256 below that of a signature by a
    // 2048-bit RSA key.
    add(reference, "DigestValue", random_base64(rng, 32));
    add(signature, "SignatureValue", random_base64(rng, 256));
    add(signature.append_child("KeyInfo").append_child("X509Data"), "X509Certificate",
        random_base64(rng, 960));
}

// The prod group in layout order, the device's values in their places.
const char* const kProdBefore[] = {"cProd", "cEAN", "xProd", "NCM", "CEST", "CFOP", "uCom", "qCom", "vUnCom"};
// These go between vProd and vItem. write_prod also uses both lists to know what it has already
// placed, so a name added here is copied at this point and left out of the final pass.
const char* const kProdMiddle[] = {"indRegra", "vDesc", "vOutro"};

bool is_one_of(const char* name, const char* const* names, size_t count) {
    for (size_t i = 0; i < count; ++i)
        if (std::strcmp(name, names[i]) == 0) return true;
    return false;
}

// One item's amounts in cents. The apportioned parts start at 0 and are filled in by sign_sale
// once all items are known, so net() is final only after that.
struct ItemValues {
    int64_t product = 0, discount = 0, surcharge = 0;  // vProd, vDesc, vOutro
    int64_t apportioned_discount = 0, apportioned_surcharge = 0;
    // A product of 1000 with discount 100, surcharge 50 and an apportioned discount of 30 nets
    // 920.
    int64_t net() const {
        return product - discount + surcharge - apportioned_discount + apportioned_surcharge;
    }
};

// Copies the sale's fields around the computed vProd and vItem. Shares of the subtotal are written
// only when they are not zero.
void write_prod(xml_node from, xml_node to, const ItemValues& v) {
    for (const char* name : kProdBefore) copy_child(from, to, name);
    add(to, "vProd", format_cents(v.product));
    for (const char* name : kProdMiddle) copy_child(from, to, name);
    add(to, "vItem", format_cents(v.net()));
    if (v.apportioned_discount) add(to, "vRatDesc", format_cents(v.apportioned_discount));
    if (v.apportioned_surcharge) add(to, "vRatAcr", format_cents(v.apportioned_surcharge));
    // This count works because the lists are real arrays; through a pointer sizeof would give the
    // pointer's size.
    const size_t before = sizeof kProdBefore / sizeof *kProdBefore;
    const size_t middle = sizeof kProdMiddle / sizeof *kProdMiddle;
    for (xml_node child : from.children()) {
        // Leaves out text and comments as well as the names placed above, which would otherwise
        // appear twice.
        if (child.type() != pugi::node_element || is_one_of(child.name(), kProdBefore, before) ||
            is_one_of(child.name(), kProdMiddle, middle))
            continue;
        to.append_copy(child);  // obsFiscoDet and whatever else the POS sent
    }
}

// Sums over the items, in cents. The flag tells a sum of zero from no item having sent vItem12741,
// and sign_sale picks the source of vCFeLei12741 by it.
struct TaxTotals {
    int64_t icms = 0, pis = 0, cofins = 0, law_12741 = 0;
    bool has_law_12741 = false;
};

// What the device computes into the item's tax groups: ICMS from its rate on the
// item's value, PIS and COFINS from a base and rate or a quantity and unit value.
bool complete_taxes(xml_node imposto, int64_t item_cents, TaxTotals& totals) {
    for (xml_node group : imposto.child("ICMS").children()) {
        // A group without a rate gets no vICMS and adds nothing to the total.
        if (!group.child("pICMS")) continue;
        std::optional<int64_t> rate = amount(group, "pICMS", 2);  // percent
        // The rate is hundredths of a percent, hence 10000: 18.00 is read as 1800, and on 1000
        // cents gives 1000 * 1800 / 10000 = 180.
        std::optional<int64_t> icms = rate ? scaled_product(item_cents, *rate, 10000) : std::nullopt;
        if (!icms || !add_to(totals.icms, *icms)) return false;
        int64_t value = *icms;
        // Placed right behind the rate to keep the group's element order.
        group.insert_child_after("vICMS", group.child("pICMS")).text().set(format_cents(value).c_str());
    }
    struct Contribution {
        const char* tax;
        const char* rate;
        const char* value;
        // A reference into totals, so adding through the table updates the caller's sums directly.
        int64_t& total;
    } contributions[] = {{"PIS", "pPIS", "vPIS", totals.pis}, {"COFINS", "pCOFINS", "vCOFINS", totals.cofins}};
    for (Contribution& c : contributions) {
        for (xml_node group : imposto.child(c.tax).children()) {
            std::optional<int64_t> base = amount(group, "vBC", 2), rate = amount(group, c.rate, 4);
            std::optional<int64_t> quantity = amount(group, "qBCProd", 4),
                                   unit = amount(group, "vAliqProd", 4);
            // Absent fields read as 0 and pass; only a field that is present and unreadable or too
            // large fails. Which pair applies is decided below by presence, not by value.
            if (!base || !rate || !quantity || !unit) return false;
            std::optional<int64_t> value;
            xml_node after;
            if (group.child("vBC") && group.child(c.rate)) {
                // A base of 100.00 is 10000 and the rate 0.0165 is 165, so 10000 * 165 / 10000 =
                // 165 cents.
                value = scaled_product(*base, *rate, 10000);  // the rate is a fraction: 0.0165
                after = group.child(c.rate);
            } else if (group.child("qBCProd") && group.child("vAliqProd")) {
                // Both factors carry 4 decimals, so a cent is 1000000 units: 2.0000 at 0.5000 is
                // 20000 * 5000 / 1000000 = 100 cents.
                value = scaled_product(*quantity, *unit, 1000000);
                after = group.child("vAliqProd");
            } else {
                // A group with neither complete pair has nothing to compute and is left as sent.
                continue;
            }
            if (!value || !add_to(c.total, *value)) return false;
            group.insert_child_after(c.value, after).text().set(format_cents(*value).c_str());
        }
    }
    if (xml_node law = imposto.child("vItem12741")) {
        std::optional<int64_t> value = amount(imposto, "vItem12741", 2);
        if (!value || !add_to(totals.law_12741, *value)) return false;
        totals.has_law_12741 = true;
    }
    return true;
}

}  // namespace

bool set_issuer_field(Issuer& issuer, const std::string& name, const std::string& value) {
    // Pairs each XML tag with a pointer to its member, so a new issuer field needs only a new row.
    // An unknown name returns false and leaves the issuer unchanged.
    struct Field {
        const char* tag;
        std::string Issuer::*member;
    } fields[] = {{"CNPJ", &Issuer::cnpj},          {"xNome", &Issuer::name},
                  {"xFant", &Issuer::trade_name},   {"xLgr", &Issuer::street},
                  {"nro", &Issuer::number},         {"xBairro", &Issuer::district},
                  {"xMun", &Issuer::city},          {"CEP", &Issuer::postcode},
                  {"IE", &Issuer::state_registration}, {"IM", &Issuer::municipal_registration},
                  {"cRegTrib", &Issuer::tax_regime}};
    for (const Field& f : fields)
        if (name == f.tag) {
            issuer.*f.member = value;
            return true;
        }
    return false;
}

// Returns the finished document with its record, or nothing with the reason in why. The vectors
// items, values, weights, discounts and surcharges run in parallel, so each item must keep the
// same index in all of them.
std::optional<SignedSale> sign_sale(const std::string& sale_xml, const Issuer& issuer,
                                    const StampMaker& make_stamp, Rng& rng, std::string& why) {
    pugi::xml_document sale;
    if (!parse(sale_xml, sale)) {
        why = "the sale is not XML";
        return std::nullopt;
    }
    // child() on a null handle gives another null handle, so the single test below covers both
    // levels.
    xml_node in = sale.child("CFe").child("infCFe");
    if (!in) {
        why = "the sale has no <CFe><infCFe>";
        return std::nullopt;
    }

    // The items' values, the subtotal's discount or surcharge shared out over them.
    std::vector<xml_node> items;
    std::vector<ItemValues> values;
    for (xml_node det : in.children("det")) {
        xml_node prod = det.child("prod");
        std::optional<int64_t> quantity = amount(prod, "qCom", 4), unit = amount(prod, "vUnCom", 3);
        std::optional<int64_t> discount = amount(prod, "vDesc", 2), surcharge = amount(prod, "vOutro", 2);
        std::optional<int64_t> product =
            quantity && unit ? product_cents(*quantity, *unit, value_of(prod, "indRegra") == "T")
                             : std::nullopt;
        // product is also empty when quantity or price could not be read, or when their
        // multiplication overflowed. An absent quantity or price counts as 0. This test must
        // precede the dereferences below.
        if (!product || *product > kMaxAmount || !discount || !surcharge) {
            why = "item " + std::string(det.attribute("nItem").value()) + ": an amount is not a number";
            return std::nullopt;
        }
        // A discount equal to the value is allowed and leaves an item worth 0. This keeps every
        // weight computed below at zero or more.
        if (*discount > *product + *surcharge) {
            why = "item " + std::string(det.attribute("nItem").value()) + ": its discount exceeds its value";
            return std::nullopt;
        }
        items.push_back(det);
        values.push_back({*product, *discount, *surcharge, 0, 0});
    }
    xml_node subtotal = in.child("total").child("DescAcrEntr");
    std::optional<int64_t> subtotal_discount = amount(subtotal, "vDescSubtot", 2),
                           subtotal_surcharge = amount(subtotal, "vAcresSubtot", 2);
    if (!subtotal_discount || !subtotal_surcharge) {
        why = "DescAcrEntr: an amount is not a number";
        return std::nullopt;
    }
    std::vector<int64_t> weights;
    int64_t weight_total = 0;
    for (const ItemValues& v : values) {
        weights.push_back(v.product - v.discount + v.surcharge);
        // Counts the items with a positive weight; it is not a sum of the weights.
        weight_total += weights.back() > 0 ? 1 : 0;
    }
    // apportion would give only zeros here, and the items' vItem would no longer add up to the
    // sale's total.
    if ((*subtotal_discount || *subtotal_surcharge) && weight_total == 0) {
        why = "a subtotal discount or surcharge and no item of any value to share it over";
        return std::nullopt;
    }
    std::vector<int64_t> discounts = apportion(*subtotal_discount, weights);
    std::vector<int64_t> surcharges = apportion(*subtotal_surcharge, weights);
    int64_t products = 0, item_discounts = 0, item_surcharges = 0;
    bool fits = true;
    for (size_t i = 0; i < values.size(); ++i) {
        values[i].apportioned_discount = discounts[i];
        values[i].apportioned_surcharge = surcharges[i];
        // Once a sum overflows, the short circuit stops further additions and fits stays false to
        // the end.
        fits = fits && add_to(products, values[i].product) && add_to(item_discounts, values[i].discount) &&
               add_to(item_surcharges, values[i].surcharge);
    }
    // Each sum is a total field of its own: with all of them in bounds, so is this.
    fits = fits && products <= kMaxAmount && item_discounts <= kMaxAmount && item_surcharges <= kMaxAmount;
    // With products 1000, item discounts 100, surcharges 50 and a subtotal discount of 30 the
    // total is 920. The -1 is only a filler, since the next test returns when fits is false.
    const int64_t total = fits ? products - item_discounts + item_surcharges - *subtotal_discount +
                                     *subtotal_surcharge
                               : -1;
    if (!fits || total > kMaxAmount) {
        why = "the totals exceed what a CF-e holds";
        return std::nullopt;
    }
    // Has to follow the test of fits, or the filler would be reported as excess discounts. As no
    // item is below zero, only the subtotal discount can lead here.
    if (total < 0) {
        why = "the discounts exceed the products";
        return std::nullopt;
    }
    int64_t paid = 0;
    for (xml_node mp : in.child("pgto").children("MP")) {
        std::optional<int64_t> value = amount(mp, "vMP", 2);
        if (!value || !add_to(paid, *value)) {
            why = "a payment's vMP is not a number a CF-e holds";
            return std::nullopt;
        }
    }
    // Paying more is fine, as the excess is written as vTroco. A total of 0 needs no payment at
    // all.
    if (paid < total) {
        why = "the payments (" + format_cents(paid) + ") fall short of the total (" + format_cents(total) + ")";
        return std::nullopt;
    }

    // A good sale: now it gets its number.
    xml_node in_ide = in.child("ide"), in_emit = in.child("emit");
    // The configured CNPJ wins and the sale's own is used when none is set. The stamp and the
    // record are both made from this one value.
    std::string issuer_cnpj = issuer.cnpj.empty() ? value_of(in_emit, "CNPJ") : issuer.cnpj;
    DocumentStamp stamp = make_stamp(issuer_cnpj);
    SignedSale out;
    // The prefix stays part of the key in the Id, the signature's reference and the record, from
    // where a cancellation copies it.
    const std::string key = "CFe" + access_key(stamp);
    out.total = format_cents(total);
    out.qr_signature = random_base64(rng, 256);
    SaleRecord& r = out.record;
    r.total = out.total;
    r.buyer = buyer_of(in.child("dest"));
    // Drops punctuation and fixes the width at 14 digits, so emit shows the same digits as the
    // key.
    r.issuer_cnpj = digits_field(issuer_cnpj, 14);
    r.issued = stamp.when;
    // From here on the fields hold what the sale sent, possibly empty. Fallbacks are applied in
    // add_ide and add_emit, so a cancellation resolves them again when it is written.
    r.software_house_cnpj = value_of(in_ide, "CNPJ");
    r.sign_ac = value_of(in_ide, "signAC");
    r.register_number = value_of(in_ide, "numeroCaixa");
    r.state_registration = value_of(in_emit, "IE");
    r.municipal_registration = value_of(in_emit, "IM");

    pugi::xml_document doc = new_document();
    xml_node info = doc.append_child("CFe").append_child("infCFe");
    info.append_attribute("Id") = key.c_str();
    info.append_attribute("versao") = kLayoutVersion;
    pugi::xml_attribute entered = in.attribute("versaoDadosEnt");
    // Repeats the layout version the sale declared, or the device's own when it declared none.
    info.append_attribute("versaoDadosEnt") = entered ? entered.value() : kLayoutVersion;
    info.append_attribute("versaoSB") = kSoftwareVersion;
    add_ide(info.append_child("ide"), stamp, key, r.software_house_cnpj, r.sign_ac, out.qr_signature,
            r.register_number);
    xml_node emit = info.append_child("emit");
    add_emit(emit, issuer, r.issuer_cnpj, r.state_registration, r.municipal_registration);
    copy_child(in_emit, emit, "cRegTribISSQN");
    copy_child(in_emit, emit, "indRatISSQN");
    // A sale without a buyer still gets an empty dest element.
    if (in.child("dest")) info.append_copy(in.child("dest"));
    else info.append_child("dest");
    copy_child(in, info, "entrega");

    TaxTotals taxes;
    for (size_t i = 0; i < items.size(); ++i) {
        xml_node det = info.append_child("det");
        // Carries over the det attributes such as nItem, which the new element would otherwise
        // lack.
        for (pugi::xml_attribute a : items[i].attributes()) det.append_copy(a);
        write_prod(items[i].child("prod"), det.append_child("prod"), values[i]);
        if (xml_node imposto = items[i].child("imposto")) {
            // The taxes are completed on the copy, so the parsed sale keeps its original content.
            xml_node copy = det.append_copy(imposto);
            // Uses net() with the apportioned amounts included, so ICMS is charged on the same
            // value that vItem shows.
            if (!complete_taxes(copy, values[i].net(), taxes)) {
                why = "item " + std::to_string(i + 1) + ": a tax amount is not a number";
                return std::nullopt;
            }
        }
        copy_child(items[i], det, "infAdProd");
    }

    xml_node totals = info.append_child("total");
    xml_node icms = totals.append_child("ICMSTot");
    add(icms, "vICMS", format_cents(taxes.icms));
    // The same sums the total was checked with, so vProd, vDesc and vOutro agree with vCFe.
    add(icms, "vProd", format_cents(products));
    add(icms, "vDesc", format_cents(item_discounts));
    add(icms, "vPIS", format_cents(taxes.pis));
    add(icms, "vCOFINS", format_cents(taxes.cofins));
    add(icms, "vPISST", "0.00");
    add(icms, "vCOFINSST", "0.00");
    add(icms, "vOutro", format_cents(item_surcharges));
    add(totals, "vCFe", out.total);
    if (subtotal) totals.append_copy(subtotal);
    // A sum over the items takes precedence; the sale's own figure is copied only when no item
    // sent one.
    if (taxes.has_law_12741) {
        add(totals, "vCFeLei12741", format_cents(taxes.law_12741));
    } else if (xml_node law = in.child("total").child("vCFeLei12741")) {
        totals.append_copy(law);
    }

    xml_node payments = info.append_child("pgto");
    for (xml_node mp : in.child("pgto").children("MP")) payments.append_copy(mp);
    // Cannot be negative, because a shortfall was refused earlier. Paying 2000 on a total of 920
    // gives 10.80.
    add(payments, "vTroco", format_cents(paid - total));
    copy_child(in, info, "infAdic");
    // Goes under the root, after infCFe and beside it, not inside.
    add_signature(doc.child("CFe"), key, rng);

    r.key = key;
    // Serialized last, when the tree has all its parts, the signature among them.
    out.document = serialized(doc);
    return out;
}

// Rebuilds issuer, buyer and total from the stored record, so the request only has to supply what
// it wants to override in ide.
std::string cancellation_document(const std::string& request_xml, const SaleRecord& sale,
                                  const Issuer& issuer, const DocumentStamp& stamp,
                                  const std::string& qr_signature, Rng& rng) {
    pugi::xml_document request;
    parse(request_xml, request);  // a request that is not XML gives no fields of its own
    xml_node in = request.child("CFeCanc").child("infCFe");
    xml_node in_ide = in.child("ide");
    // A missing element and an empty one both fall back to the sale's value, so a request without
    // an ide repeats the sale's fields.
    auto either = [&](const char* name, const std::string& fallback) {
        std::string given = value_of(in_ide, name);
        return given.empty() ? fallback : given;
    };

    // The cancellation has an access key of its own, made from its own stamp; the sale's key
    // appears only in chCanc.
    const std::string key = "CFe" + access_key(stamp);
    pugi::xml_document doc = new_document();
    xml_node root = doc.append_child("CFeCanc");
    xml_node info = root.append_child("infCFe");
    info.append_attribute("Id") = key.c_str();
    info.append_attribute("chCanc") = sale.key.c_str();
    info.append_attribute("versao") = kLayoutVersion;
    // The sale's date and time, then the cancellation's own in ide.
    add(info, "dEmi", local_time_text(sale.issued, "%Y%m%d"));
    add(info, "hEmi", local_time_text(sale.issued, "%H%M%S"));
    add_ide(info.append_child("ide"), stamp, key, either("CNPJ", sale.software_house_cnpj),
            either("signAC", sale.sign_ac), qr_signature, either("numeroCaixa", sale.register_number));
    // CNPJ and registrations come from the record, so they stay those of the sale even if the
    // issuer's settings have changed since.
    add_emit(info.append_child("emit"), issuer, sale.issuer_cnpj, sale.state_registration,
             sale.municipal_registration);
    // Remains empty when the stored buyer has neither 11 nor 14 characters, as with a sale that
    // named none.
    xml_node dest = info.append_child("dest");
    if (sale.buyer.size() == 11) add(dest, "CPF", sale.buyer);
    if (sale.buyer.size() == 14) add(dest, "CNPJ", sale.buyer);
    // The record keeps the total as formatted text, so the same characters are repeated without
    // another conversion.
    add(info.append_child("total"), "vCFe", sale.total);
    copy_child(in, info, "infAdic");
    add_signature(root, key, rng);
    return serialized(doc);
}

}  // namespace torvex::sim
