// SPDX-License-Identifier: MIT
// The documents a POS prints from: a sale of several items with item and
// subtotal discounts, taxes and two payments with change, worked out by hand;
// its cancellation; the status fields that follow them; and the sales a device
// refuses.
#include <gtest/gtest.h>

#include <pugixml.hpp>
#include <regex>

#include "cfe_amounts.h"
#include "request.h"
#include "sale_fixture.h"
#include "sat_device.h"

namespace torvex::sim {
namespace {

const std::time_t kNow = 1767225600;  // 2026-01-01 00:00 UTC
const std::string kCode = "12345678";
// The CNPJ the fixture activates the device with. The basket's emit carries another,
// 61099008000141, so the checks can tell which of the two ends up in the key and the document: it
// has to be this one.
const std::string kTaxpayer = "11222333000181";

// Café 2 x 12.90 = 25.80 less 0.80; pão de queijo 0.35 kg x 39.90 = 13.965, cut
// (indRegra T) to 13.96; água 3 x 2.50 = 7.50 plus 0.50.  46.96 in all, less the
// subtotal's 1.96 shared out by value (25.00 : 13.96 : 8.00 of 46.96 gives 1.04,
// 0.58 and what is left, 0.34): 45.00, paid with 30.00 and 20.00, 5.00 change.
const char kBasket[] =
    "<CFe><infCFe versaoDadosEnt=\"0.08\"><ide><CNPJ>16716114000172</CNPJ><signAC>U0lHTkFD</signAC>"
    "<numeroCaixa>007</numeroCaixa></ide><emit><CNPJ>61099008000141</CNPJ><IE>111222333444</IE>"
    "<IM>98765</IM><cRegTribISSQN>3</cRegTribISSQN><indRatISSQN>N</indRatISSQN></emit>"
    "<dest><CPF>12345678909</CPF></dest>"
    "<det nItem=\"1\"><prod><cProd>1</cProd><xProd>Caf\xC3\xA9 500 g</xProd><CFOP>5102</CFOP>"
    "<uCom>UN</uCom><qCom>2.0000</qCom><vUnCom>12.90</vUnCom><indRegra>A</indRegra><vDesc>0.80</vDesc>"
    "</prod><imposto><vItem12741>3.10</vItem12741><ICMS><ICMS00><Orig>0</Orig><CST>00</CST>"
    "<pICMS>18.00</pICMS></ICMS00></ICMS><PIS><PISAliq><CST>01</CST><vBC>23.96</vBC>"
    "<pPIS>0.0165</pPIS></PISAliq></PIS><COFINS><COFINSAliq><CST>01</CST><vBC>23.96</vBC>"
    "<pCOFINS>0.0760</pCOFINS></COFINSAliq></COFINS></imposto></det>"
    "<det nItem=\"2\"><prod><cProd>2</cProd><xProd>P\xC3\xA3o de queijo</xProd><uCom>KG</uCom>"
    "<qCom>0.3500</qCom><vUnCom>39.90</vUnCom><indRegra>T</indRegra></prod>"
    "<imposto><vItem12741>1.50</vItem12741><ICMS><ICMSSN102><Orig>0</Orig><CSOSN>102</CSOSN>"
    "</ICMSSN102></ICMS></imposto></det>"
    "<det nItem=\"3\"><prod><cProd>3</cProd><xProd>\xC3\x81gua</xProd><uCom>UN</uCom>"
    "<qCom>3.0000</qCom><vUnCom>2.50</vUnCom><indRegra>A</indRegra><vOutro>0.50</vOutro></prod>"
    "<imposto><vItem12741>0.90</vItem12741></imposto></det>"
    "<total><DescAcrEntr><vDescSubtot>1.96</vDescSubtot></DescAcrEntr></total>"
    "<pgto><MP><cMP>01</cMP><vMP>30.00</vMP></MP><MP><cMP>03</cMP><vMP>20.00</vMP></MP></pgto>"
    "<infAdic><infCpl>Volte sempre</infCpl></infAdic></infCFe></CFe>";

// The names come in document order, so comparing them with a list also catches a missing, extra or
// misplaced element.
std::vector<std::string> names_of(pugi::xml_node parent) {
    std::vector<std::string> names;
    for (pugi::xml_node child : parent.children()) names.push_back(child.name());
    return names;
}

// Takes the first match of the path, so "det/prod/xProd" is the first item's. A missing element
// gives an empty string, not an error of its own.
std::string value(pugi::xml_node node, const char* path) {
    return node.first_element_by_path(path).text().get();
}

// googletest builds a new fixture for each test, so every test starts with a newly activated
// device whose first document is number 000001.
class CfeDocuments : public ::testing::Test {
protected:
    CfeDocuments() {
        DeviceConfig c;
        c.seed = 3;
        c.clock = [] { return kNow; };
        c.issuer.name = "Padaria Modelo Ltda";
        c.issuer.city = "Campinas";
        device_ = std::make_unique<SatDevice>(c);
        device_->handle("000001|AtivarSAT|1|" + kCode + "|" + kTaxpayer + "|35");
    }

    // The reply's fields, the compressed part read back.
    std::vector<std::string> sell(const std::string& xml) {
        std::string reply = device_->handle("000002|EnviarDadosVenda|" + sale_params(kCode, xml));
        // The status code starts at 7, after a six-digit number and its separator. A reply with
        // another status is returned as its plain fields.
        if (reply.compare(7, 5, "06000") != 0) return split_fields(reply);
        // Six plain fields, then the compressed rest as a seventh that is dropped here: its bytes
        // may contain a separator and must not be split before unpacking. The unpacked part adds
        // six more, which makes the 12 the tests ask for.
        std::vector<std::string> head = split_fields(reply, 7);
        head.pop_back();
        // Skips the three separators and the four bytes that stand before the zlib data. If
        // unpacking fails, the empty text used below leaves too few fields for the callers'
        // checks.
        std::optional<std::string> body = zlib_decompress(reply.substr(reply.find("|||") + 7));
        for (std::string& f : split_fields(body.value_or(""))) head.push_back(f);
        return head;
    }

    std::unique_ptr<SatDevice> device_;
};

const std::vector<std::string> kIde = {"cUF", "cNF", "mod", "nserieSAT", "nCFe", "dEmi", "hEmi",
                                       "cDV", "tpAmb", "CNPJ", "signAC", "assinaturaQRCODE",
                                       "numeroCaixa"};
const std::vector<std::string> kEmit = {"CNPJ", "xNome", "xFant", "enderEmit", "IE", "IM", "cRegTrib"};

TEST_F(CfeDocuments, ASaleCarriesWhatTheReceiptPrints) {
    std::vector<std::string> f = sell(kBasket);
    ASSERT_EQ(f.size(), 12u);
    ASSERT_EQ(f[1], "06000");
    pugi::xml_document doc;
    std::string xml = base64_decode(f[6]);
    ASSERT_TRUE(doc.load_string(xml.c_str())) << xml;
    pugi::xml_node cfe = doc.child("CFe"), info = cfe.child("infCFe"), ide = info.child("ide");
    EXPECT_FALSE(cfe.attribute("xmlns")) << "the root has no namespace";

    // The key: cUF, yymm, the activation's CNPJ, model, serial, number, cNF, check digit.
    const std::string key = info.attribute("Id").value();
    ASSERT_TRUE(std::regex_match(key, std::regex("CFe[0-9]{44}"))) << key;
    // 2 + 4 + 14 + 2 + 9 + 6 = 37 digits after the letters CFe; cNF follows at 40, and the check
    // digit comes last, worked out over the 43 digits before it. The month is asked of
    // local_time_text because kNow is 2026-01 in UTC but still 2025-12 in zones west of it.
    EXPECT_EQ(key.substr(3, 37), "35" + local_time_text(kNow, "%y%m") + kTaxpayer + "59900004019000001");
    EXPECT_EQ(key.substr(40, 6), value(ide, "cNF"));
    EXPECT_EQ(key.back(), mod11_check_digit(key.substr(3, 43)));
    EXPECT_EQ(std::string(1, key.back()), value(ide, "cDV"));
    EXPECT_STREQ(info.attribute("versao").value(), "0.08");
    EXPECT_STREQ(info.attribute("versaoDadosEnt").value(), "0.08");
    EXPECT_STREQ(info.attribute("versaoSB").value(), "010000");

    EXPECT_EQ(names_of(ide), kIde);
    EXPECT_EQ(value(ide, "mod"), "59");
    EXPECT_EQ(value(ide, "tpAmb"), "2");
    EXPECT_EQ(value(ide, "nCFe"), "000001");
    EXPECT_EQ(value(ide, "dEmi") + value(ide, "hEmi"), timestamp14(kNow));
    EXPECT_EQ(value(ide, "CNPJ"), "16716114000172");
    EXPECT_EQ(value(ide, "signAC"), "U0lHTkFD");
    EXPECT_EQ(value(ide, "numeroCaixa"), "007");

    pugi::xml_node emit = info.child("emit");
    std::vector<std::string> emit_names = kEmit;
    emit_names.insert(emit_names.end(), {"cRegTribISSQN", "indRatISSQN"});
    EXPECT_EQ(names_of(emit), emit_names);
    // The activation's CNPJ replaces the one sent in the basket, while IE and IM are the basket's,
    // and the name and city come from the issuer settings.
    EXPECT_EQ(value(emit, "CNPJ"), kTaxpayer);
    EXPECT_EQ(value(emit, "xNome"), "Padaria Modelo Ltda");
    EXPECT_EQ(value(emit, "IE"), "111222333444");
    EXPECT_EQ(value(emit, "IM"), "98765");
    EXPECT_EQ(names_of(emit.child("enderEmit")),
              (std::vector<std::string>{"xLgr", "nro", "xBairro", "xMun", "CEP"}));
    EXPECT_EQ(value(emit, "enderEmit/xMun"), "Campinas");
    EXPECT_EQ(value(info, "dest/CPF"), "12345678909");

    // vItem is vProd less vDesc, plus vOutro, less vRatDesc: 25.80 - 0.80 - 1.04 = 23.96; 13.96 -
    // 0.58 = 13.38; 7.50 + 0.50 - 0.34 = 7.66. Together they give the 45.00 of vCFe.
    struct Item {
        const char* vProd;
        const char* vItem;
        const char* vRatDesc;
    } items[] = {{"25.80", "23.96", "1.04"}, {"13.96", "13.38", "0.58"}, {"7.50", "7.66", "0.34"}};
    size_t n = 0;
    for (pugi::xml_node det : info.children("det")) {
        // Keeps items[n] in range if the document has a fourth item; the check after the loop
        // catches a missing one.
        ASSERT_LT(n, 3u);
        pugi::xml_node prod = det.child("prod");
        EXPECT_EQ(value(prod, "vProd"), items[n].vProd) << n;
        EXPECT_EQ(value(prod, "vItem"), items[n].vItem) << n;
        EXPECT_EQ(value(prod, "vRatDesc"), items[n].vRatDesc) << n;
        EXPECT_FALSE(prod.child("vRatAcr")) << n;
        ++n;
    }
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(value(info, "det/prod/xProd"), "Caf\xC3\xA9 500 g") << "the sale's bytes as sent";
    EXPECT_EQ(value(info, "det/imposto/ICMS/ICMS00/vICMS"), "4.31");  // 18% of 23.96
    // These rates are fractions where pICMS is a percentage: 0.0165 x 23.96 = 0.395, rounded to
    // 0.40, and 0.0760 x 23.96 = 1.82.
    EXPECT_EQ(value(info, "det/imposto/PIS/PISAliq/vPIS"), "0.40");
    EXPECT_EQ(value(info, "det/imposto/COFINS/COFINSAliq/vCOFINS"), "1.82");

    pugi::xml_node total = info.child("total"), icms = total.child("ICMSTot");
    EXPECT_EQ(names_of(icms), (std::vector<std::string>{"vICMS", "vProd", "vDesc", "vPIS", "vCOFINS",
                                                        "vPISST", "vCOFINSST", "vOutro"}));
    EXPECT_EQ(value(icms, "vICMS"), "4.31");
    // The items before any discount: 25.80 + 13.96 + 7.50. vDesc has the item discount only, as
    // the subtotal's stays in DescAcrEntr: 47.26 - 0.80 + 0.50 - 1.96 = 45.00.
    EXPECT_EQ(value(icms, "vProd"), "47.26");
    EXPECT_EQ(value(icms, "vDesc"), "0.80");
    EXPECT_EQ(value(icms, "vPIS"), "0.40");
    EXPECT_EQ(value(icms, "vCOFINS"), "1.82");
    EXPECT_EQ(value(icms, "vOutro"), "0.50");
    EXPECT_EQ(value(total, "vCFe"), "45.00");
    EXPECT_EQ(value(total, "DescAcrEntr/vDescSubtot"), "1.96");
    EXPECT_EQ(value(total, "vCFeLei12741"), "5.50");
    EXPECT_EQ(value(info, "pgto/vTroco"), "5.00");
    EXPECT_EQ(value(info, "pgto/MP/vMP"), "30.00");
    EXPECT_EQ(value(info, "infAdic/infCpl"), "Volte sempre");
    EXPECT_EQ(std::string(cfe.child("Signature").child("SignedInfo").child("Reference").attribute("URI").value()),
              "#" + key);

    // The response agrees with the document.
    EXPECT_EQ(f[7], timestamp14(kNow));
    EXPECT_EQ(f[8], key);
    EXPECT_EQ(f[9], "45.00");
    EXPECT_EQ(f[10], "12345678909");
    EXPECT_EQ(f[11].size(), 344u);
    EXPECT_EQ(f[11], value(ide, "assinaturaQRCODE"));

    // Its cancellation: the same ide and emit, the sale's key and total.
    const std::string request = "<CFeCanc><infCFe chCanc=\"" + key + "\"><ide><CNPJ>16716114000172</CNPJ>"
                                "<signAC>U0lHTkFD</signAC><numeroCaixa>008</numeroCaixa></ide><emit/>"
                                "<dest/><total/><infAdic/></infCFe></CFeCanc>";
    // This reply is not compressed, so it is split directly and gives 12 fields as well. The
    // request's emit, dest and total are empty: the IE, CPF and total checked below come from the
    // sale the device kept.
    std::vector<std::string> c =
        split_fields(device_->handle("000003|CancelarUltimaVenda|" + kCode + "|" + key + "|" + request));
    ASSERT_EQ(c.size(), 12u);
    ASSERT_EQ(c[1], "07000");
    pugi::xml_document canc;
    xml = base64_decode(c[6]);
    ASSERT_TRUE(canc.load_string(xml.c_str())) << xml;
    pugi::xml_node cinfo = canc.child("CFeCanc").child("infCFe"), cide = cinfo.child("ide");
    EXPECT_STREQ(cinfo.attribute("chCanc").value(), key.c_str());
    EXPECT_EQ(std::string(cinfo.attribute("Id").value()), c[8]);
    // The number follows 3 letters and 2 + 4 + 14 + 2 + 9 digits, so it starts at 34. A
    // cancellation takes the next number, as a sale does.
    EXPECT_EQ(c[8].substr(34, 6), "000002");
    EXPECT_EQ(value(cinfo, "dEmi") + value(cinfo, "hEmi"), timestamp14(kNow)) << "the sale's";
    EXPECT_EQ(names_of(cide), kIde);
    EXPECT_EQ(value(cide, "numeroCaixa"), "008") << "the cancellation request's";
    EXPECT_EQ(value(cide, "nCFe"), "000002");
    EXPECT_EQ(names_of(cinfo.child("emit")), kEmit);
    EXPECT_EQ(value(cinfo, "emit/CNPJ"), kTaxpayer);
    EXPECT_EQ(value(cinfo, "emit/IE"), "111222333444");
    EXPECT_EQ(value(cinfo, "dest/CPF"), "12345678909");
    EXPECT_EQ(value(cinfo, "total/vCFe"), "45.00");
    EXPECT_EQ(c[9], "45.00");
    EXPECT_EQ(c[11], value(cide, "assinaturaQRCODE"));
    EXPECT_EQ(c[11].size(), 344u);
}

TEST_F(CfeDocuments, StatusFollowsTheSignedDocuments) {
    auto status = [&](const std::string& code) {
        return split_fields(device_->handle("000009|ConsultarStatusOperacional|" + code));
    };
    std::vector<std::string> before = status(kCode);
    ASSERT_EQ(before.size(), 28u);
    EXPECT_EQ(before[20], std::string(44, '0'));
    EXPECT_EQ(before[23], std::string(14, '0')) << "DH_CFe: no document yet";

    std::string first = sell(kBasket).at(8);
    std::string second = sell(kBasket).at(8);
    std::vector<std::string> after = status(kCode);
    ASSERT_EQ(after.size(), 28u);
    EXPECT_EQ(after[1], "10000");
    // The status gives the 44 digits of the key without the letters CFe.
    EXPECT_EQ(after[20], second.substr(3));  // ULTIMO_CF-e-SAT
    (void)first;
    // Sent to the SEFAZ as they were signed: nothing waits in the working memory.
    EXPECT_EQ(after[21], std::string(44, '0'));  // LISTA_INICIAL
    EXPECT_EQ(after[22], std::string(44, '0'));  // LISTA_FINAL
    EXPECT_EQ(after[23], timestamp14(kNow));
    EXPECT_EQ(after[24], timestamp14(kNow));

    // The literal is cut after \xF3 because a hex escape takes in every hex digit that follows,
    // and the d would be one. The accents are single Latin-1 bytes.
    EXPECT_EQ(device_->handle("000010|ConsultarStatusOperacional|87654321"),
              "000010|10001|C\xF3" "digo de ativa\xE7\xE3o inv\xE1lido||");
}

TEST_F(CfeDocuments, SalesThatAreNotACfeAreRefusedAndUseNoNumber) {
    // Priced at 5.00 and paid in full, these two pieces make the good sale at the end, so the
    // refused cases built on them differ from it in one respect.
    const std::string priced = "<det nItem=\"1\"><prod><qCom>1</qCom><vUnCom>5.00</vUnCom></prod></det>";
    const std::string paid = "<pgto><MP><cMP>01</cMP><vMP>5.00</vMP></MP></pgto>";
    // The payment of 4.99 is a cent short, and 6.00 off a subtotal of 5.00 goes below zero. The
    // last case multiplies to about 10^24, far past the 9.2 x 10^18 a signed 64-bit integer holds,
    // so it has to be refused and not wrap.
    const std::string cases[] = {
        "",
        "not xml at all",
        "<CFe><infCFe>",                              // cut
        "<CFe><ide/></CFe>",                          // no infCFe
        "<NFe><infCFe/></NFe>",                       // another document
        "<CFe><infCFe><det nItem=\"1\"><prod><qCom>1</qCom><vUnCom>1,50</vUnCom></prod></det>"
        "</infCFe></CFe>",                            // not a number
        "<CFe><infCFe>" + priced + "<pgto><MP><cMP>01</cMP><vMP>4.99</vMP></MP></pgto></infCFe></CFe>",
        "<CFe><infCFe>" + priced + "<total><DescAcrEntr><vDescSubtot>6.00</vDescSubtot></DescAcrEntr>"
        "</total>" + paid + "</infCFe></CFe>",        // below zero
        "<CFe><infCFe><det nItem=\"1\"><prod><qCom>99999999999.0000</qCom><vUnCom>9999999999999.99</vUnCom>"
        "</prod></det></infCFe></CFe>",               // more than a CF-e holds
    };
    for (const std::string& xml : cases) {
        EXPECT_EQ(device_->handle("000002|EnviarDadosVenda|" + sale_params(kCode, xml)),
                  "000002|06010|1999|Erro de valida\xE7\xE3o do conte\xFA" "do|||")
            << xml;
    }
    std::vector<std::string> good = sell("<CFe><infCFe>" + priced + paid + "</infCFe></CFe>");
    ASSERT_EQ(good.size(), 12u);
    EXPECT_EQ(good[8].substr(34, 6), "000001") << "no refused sale took a number";
    EXPECT_EQ(good[9], "5.00");
}

TEST(CfeAmounts, DecimalsAndShares) {
    // Values are counted in units of the last decimal asked for: "12.5" with 2 is 1250. A half
    // rounds up, 0.005 to 1 but 0.0049 to 0. Text that is no plain number gives nullopt, which
    // keeps it apart from a real 0.
    struct Case {
        const char* text;
        int decimals;
        std::optional<int64_t> value;
    } cases[] = {{"12.5", 2, 1250}, {"12.50", 2, 1250}, {"7", 2, 700},     {"0.005", 2, 1},
                 {"0.0049", 2, 0},  {" 3.10 ", 2, 310}, {"1.0000", 4, 10000}, {"", 2, std::nullopt},
                 {"1,50", 2, std::nullopt}, {"-1.00", 2, std::nullopt}, {"1.2.3", 2, std::nullopt},
                 {".", 2, std::nullopt}};
    for (const Case& c : cases) EXPECT_EQ(parse_decimal(c.text, c.decimals), c.value) << c.text;
    EXPECT_EQ(format_cents(4500), "45.00");
    // Integer division turns -5 / 100 into 0, which has no sign, so amounts between -1.00 and 0
    // are where a minus is easily lost.
    EXPECT_EQ(format_cents(-5), "-0.05");

    // Shares add up to the amount, whatever the rounding; items without a value get none.
    EXPECT_EQ(apportion(100, {1, 1, 1}), (std::vector<int64_t>{33, 33, 34}));
    // The basket's subtotal discount in cents: 196 x 2500 / 4696 = 104.3, 196 x 1396 / 4696 =
    // 58.3, and the last takes what is left, 34, where its own 33.4 would round to 33 and lose a
    // cent.
    EXPECT_EQ(apportion(196, {2500, 1396, 800}), (std::vector<int64_t>{104, 58, 34}));
    // What is left goes to the last item that has a value, not to the last in the list.
    EXPECT_EQ(apportion(10, {0, 5, 0}), (std::vector<int64_t>{0, 10, 0}));
    // With no values to share by, the shares are all 0 and do not add up to the amount.
    EXPECT_EQ(apportion(10, {0, 0}), (std::vector<int64_t>{0, 0}));
}

}  // namespace
}  // namespace torvex::sim
