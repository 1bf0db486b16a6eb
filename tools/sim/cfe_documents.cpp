// SPDX-License-Identifier: MIT
#include "cfe_documents.h"

#include <cctype>
#include <cstdio>

#include "codec.h"

namespace torvex::sim {

std::string local_time_text(std::time_t when, const char* format) {
    std::tm parts{};
    localtime_r(&when, &parts);
    char text[32];
    size_t n = std::strftime(text, sizeof text, format, &parts);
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
    unsigned digit = 11 - sum % 11;
    return digit >= 10 ? '0' : static_cast<char>('0' + digit);
}

std::string access_key(const DocumentStamp& s) {
    char numbers[16];
    std::snprintf(numbers, sizeof numbers, "%06u%06u", s.number % 1000000, s.random_code % 1000000);
    std::string key = "35" + local_time_text(s.when, "%y%m") + digits_field(s.issuer_cnpj, 14) +
                      "59" + digits_field(s.serial, 9) + numbers;
    return key + mod11_check_digit(key);
}

namespace {

// [begin, end) of the content of the first element called name at or after from;
// begin == end for an empty or self-closing element, npos when there is none.
std::pair<size_t, size_t> element_content(const std::string& xml, const std::string& name,
                                          size_t from = 0, size_t limit = std::string::npos) {
    const std::pair<size_t, size_t> none{std::string::npos, std::string::npos};
    std::string open = "<" + name;
    for (size_t at = xml.find(open, from); at != std::string::npos && at < limit;
         at = xml.find(open, at + 1)) {
        size_t after = at + open.size();
        if (after >= xml.size()) return none;
        char c = xml[after];
        if (c != '>' && c != '/' && !std::isspace(static_cast<unsigned char>(c))) continue;
        size_t close = xml.find('>', after);
        if (close == std::string::npos) return none;
        if (xml[close - 1] == '/') return {close + 1, close + 1};
        size_t end = xml.find("</" + name + ">", close + 1);
        if (end == std::string::npos) return none;
        return {close + 1, end};
    }
    return none;
}

std::string signature_element(const std::string& key, Rng& rng) {
    return "<Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\"><SignedInfo>"
           "<CanonicalizationMethod Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"/>"
           "<SignatureMethod Algorithm=\"http://www.w3.org/2001/04/xmldsig-more#rsa-sha256\"/>"
           "<Reference URI=\"#" + key + "\"><Transforms>"
           "<Transform Algorithm=\"http://www.w3.org/2000/09/xmldsig#enveloped-signature\"/>"
           "<Transform Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"/></Transforms>"
           "<DigestMethod Algorithm=\"http://www.w3.org/2001/04/xmlenc#sha256\"/>"
           "<DigestValue>" + random_base64(rng, 32) + "</DigestValue></Reference></SignedInfo>"
           "<SignatureValue>" + random_base64(rng, 256) + "</SignatureValue>"
           "<KeyInfo><X509Data><X509Certificate>" + random_base64(rng, 960) +
           "</X509Certificate></X509Data></KeyInfo></Signature>";
}

std::string ide_fields(const DocumentStamp& s, const std::string& key) {
    char number[8], code[8];
    std::snprintf(number, sizeof number, "%06u", s.number % 1000000);
    std::snprintf(code, sizeof code, "%06u", s.random_code % 1000000);
    return std::string("<cUF>35</cUF><cNF>") + code + "</cNF><mod>59</mod><nserieSAT>" +
           digits_field(s.serial, 9) + "</nserieSAT><nCFe>" + number + "</nCFe><dEmi>" +
           local_time_text(s.when, "%Y%m%d") + "</dEmi><hEmi>" + local_time_text(s.when, "%H%M%S") +
           "</hEmi><cDV>" + key.back() + "</cDV>";
}

}  // namespace

std::string element_text(const std::string& xml, const std::string& parent, const std::string& tag) {
    size_t from = 0, limit = std::string::npos;
    if (!parent.empty()) {
        auto range = element_content(xml, parent);
        if (range.first == std::string::npos) return std::string();
        from = range.first;
        limit = range.second;
    }
    auto range = element_content(xml, tag, from, limit);
    if (range.first == std::string::npos || range.second > limit) return std::string();
    return xml.substr(range.first, range.second - range.first);
}

std::string random_base64(Rng& rng, size_t byte_count) {
    std::string bytes(byte_count, '\0');
    for (char& b : bytes) b = static_cast<char>(rng() & 0xFF);
    return base64_encode(bytes);
}

std::string sign_sale(const std::string& sale_xml, const DocumentStamp& stamp, Rng& rng) {
    std::string key = "CFe" + access_key(stamp);
    std::string xml = sale_xml;

    size_t ide_open = xml.find("<ide>");
    if (ide_open != std::string::npos) xml.insert(ide_open + 5, ide_fields(stamp, key));

    auto info = element_content(xml, "infCFe");
    if (info.first != std::string::npos) {
        size_t name_end = xml.rfind("<infCFe", info.first) + 7;
        xml.insert(name_end, " Id=\"" + key + "\"");
    }

    std::string signature = signature_element(key, rng);
    auto sig_range = element_content(xml, "Signature");
    if (sig_range.first != std::string::npos) {
        size_t sig = xml.rfind("<Signature", sig_range.first);
        size_t end = sig_range.second;
        if (end < xml.size() && xml.compare(end, 12, "</Signature>") == 0) end += 12;
        xml.replace(sig, end - sig, signature);
    } else {
        size_t root_close = xml.rfind("</CFe>");
        if (root_close != std::string::npos)
            xml.insert(root_close, signature);
        else
            xml += signature;
    }
    return xml;
}

std::string cancellation_document(const DocumentStamp& stamp, const std::string& sale_key,
                                  const std::string& total, const std::string& buyer_id, Rng& rng) {
    std::string key = "CFe" + access_key(stamp);
    std::string buyer;
    if (buyer_id.size() == 11) buyer = "<CPF>" + buyer_id + "</CPF>";
    if (buyer_id.size() == 14) buyer = "<CNPJ>" + buyer_id + "</CNPJ>";
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><CFeCanc><infCFe Id=\"" + key +
           "\" chCanc=\"" + sale_key + "\" versao=\"0.07\"><dEmi>" +
           local_time_text(stamp.when, "%Y%m%d") + "</dEmi><hEmi>" +
           local_time_text(stamp.when, "%H%M%S") + "</hEmi><ide>" + ide_fields(stamp, key) +
           "<numeroCaixa>001</numeroCaixa></ide><emit><CNPJ>" + digits_field(stamp.issuer_cnpj, 14) +
           "</CNPJ></emit><dest>" + buyer + "</dest><total><vCFe>" + total +
           "</vCFe></total></infCFe>" + signature_element(key, rng) + "</CFeCanc>";
}

}  // namespace torvex::sim
