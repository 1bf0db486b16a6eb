// SPDX-License-Identifier: MIT
#include "sat_device.h"

#include <gtest/gtest.h>

#include <regex>

#include "codec.h"
#include "request.h"
#include "sale_fixture.h"

namespace torvex::sim {
namespace {

// Drives SatDevice by passing whole command lines to handle() and checking the reply text, mostly
// to the byte. A command is session|name|parameters, and a new reply starts with the session it
// was asked in, which lets tests tell a repeated reply from a new one. Sale replies carry a zlib
// stream behind their text fields; sale_body() unpacks it, and fields() splits plain text. Steps
// within a test build on each other, because activation, blocking, the last sale and stored
// sessions live in the device between calls. The tests supply the clock, so expected timestamps
// are exact.
const std::string kCode = "12345678";
const std::time_t kNow = 1767225600;  // 2026-01-01 00:00 UTC

std::vector<std::string> fields(const std::string& reply) { return split_fields(reply); }

// The text behind a sale reply's six fields: the 4-byte length must match the stream.
std::string sale_body(const std::string& reply) {
    // The compressed part can contain '|' as an ordinary byte, so the text fields are passed by
    // counting six separators from the front, not by splitting the whole reply.
    size_t at = 0;
    for (int i = 0; i < 6; ++i) at = reply.find('|', at) + 1;
    // EXPECT is used because ASSERT compiles only in functions that return void. After a failure
    // the caller still gets a string, an empty one if nothing could be decompressed.
    EXPECT_GE(reply.size(), at + 4);
    uint32_t n = read_le32(reinterpret_cast<const unsigned char*>(reply.data() + at));
    EXPECT_EQ(reply.size() - at - 4, n);
    std::optional<std::string> body = zlib_decompress(reply.substr(at + 4));
    EXPECT_TRUE(body.has_value());
    return body.value_or("");
}

bool valid_key(const std::string& key) {
    if (!std::regex_match(key, std::regex("CFe[0-9]{44}"))) return false;
    // Skips "CFe" and works out the check digit from the first 43 digits; the 44th must match it.
    // The regex has already fixed the length at 47, so the substring is complete.
    return mod11_check_digit(key.substr(3, 43)) == key.back();
}

// GoogleTest builds a new fixture for each test, so device starts out activated, unblocked and
// without sales every time. Tests that need another start, such as a device not yet activated,
// take config() and build their own.
class SatDeviceTest : public ::testing::Test {
protected:
    static DeviceConfig config(bool activated) {
        DeviceConfig c;
        // No activation code is set here, so kCode has to equal the one a DeviceConfig starts
        // with.
        c.activated = activated;
        c.seed = 7;
        c.clock = [] { return kNow; };
        return c;
    }
    SatDevice device{config(true)};

    // The separator before the parameters is written even when they are empty, so ConsultarSAT
    // sent this way ends in '|', unlike in the test below that calls handle() directly.
    std::string send(const std::string& session, const std::string& wire, const std::string& params) {
        return device.handle(session + "|" + wire + "|" + params);
    }
};

TEST_F(SatDeviceTest, ConsultarSatAnswersFiveFieldsEvenBeforeActivation) {
    SatDevice fresh(config(false));
    EXPECT_EQ(fresh.handle("000123|ConsultarSAT"), "000123|08000|SAT em opera\xE7\xE3o||");
    // The session comes back character for character, sign and zeros included, so it is handled as
    // text and not as a number.
    EXPECT_EQ(fresh.handle("-00005|ConsultarSAT"), "-00005|08000|SAT em opera\xE7\xE3o||");
}

TEST_F(SatDeviceTest, StatusCarriesTheSerialNumberInTheSixthOfTwentyEightFields) {
    DeviceConfig c = config(false);
    c.serial = "123456789";
    SatDevice fresh(c);
    // The word "anything" stands where other commands take the activation code; the status query
    // answers whatever is there.
    std::vector<std::string> f = fields(fresh.handle("000001|ConsultarStatusOperacional|anything"));
    ASSERT_EQ(f.size(), 28u);
    EXPECT_EQ(f[0], "000001");
    EXPECT_EQ(f[1], "10000");
    EXPECT_EQ(f[5], "123456789");
    EXPECT_EQ(f[17], timestamp14(kNow));
    // Keys in the status are 44 bare digits, without the "CFe" that starts them in sale replies.
    for (int i : {20, 21, 22}) EXPECT_TRUE(std::regex_match(f[i], std::regex("[0-9]{44}"))) << i;
    EXPECT_EQ(f[27], "0");
}

// A refusal is the command's own family number followed by 002, such as 13002 or 16002. Sales and
// cancellations answer with an extra 0000 field and one more separator at the end. BloquearSAT is
// among the refused commands and must leave no trace, which the last check confirms.
TEST_F(SatDeviceTest, CommandsRefuseUntilActivated) {
    SatDevice fresh(config(false));
    struct Case {
        const char* wire;
        std::string params;
        std::string reply;
    } cases[] = {
        {"AssociarAssinatura", kCode + "|1|sig", "000009|13002|SAT ainda n\xE3o ativado||"},
        {"ComunicarCertificadoICPBRASIL", kCode + "|c", "000009|05002|SAT ainda n\xE3o ativado||"},
        {"EnviarDadosVenda", sale_params(kCode, kSale), "000009|06002|0000|SAT ainda n\xE3o ativado|||"},
        {"CancelarUltimaVenda", kCode + "|CFe1|<x/>", "000009|07002|0000|SAT ainda n\xE3o ativado|||"},
        {"TesteFimAFim", kCode + "|<CFe/>", "000009|09002|SAT ainda n\xE3o ativado||"},
        {"ConsultarNumeroSessao", kCode + "|000001", "000009|11002|SAT ainda n\xE3o ativado||"},
        {"ConfigurarInterfaceDeRede", kCode + "|<config/>", "000009|12002|SAT ainda n\xE3o ativado||"},
        {"AtualizarSoftwareSAT", kCode, "000009|14002|SAT ainda n\xE3o ativado||"},
        {"ExtrairLogs", kCode, "000009|15002|SAT ainda n\xE3o ativado||"},
        {"BloquearSAT", kCode, "000009|16002|SAT ainda n\xE3o ativado||"},
        {"DesbloquearSAT", kCode, "000009|17002|SAT ainda n\xE3o ativado||"},
        {"TrocarCodigoDeAtivacaoSAT", kCode + "|1|a|a", "000009|18002|SAT ainda n\xE3o ativado||"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(fresh.handle(std::string("000009|") + c.wire + "|" + c.params), c.reply) << c.wire;
    EXPECT_FALSE(fresh.activated());
    EXPECT_FALSE(fresh.blocked());
}

TEST_F(SatDeviceTest, ActivationStoresTheCodeGivenAndHappensOnce) {
    SatDevice fresh(config(false));
    std::vector<std::string> f = fields(fresh.handle("000001|AtivarSAT|1|abcdef99|16716114000172|35"));
    ASSERT_EQ(f.size(), 6u);
    EXPECT_EQ(f[1], "04000");
    EXPECT_EQ(f[2], "Ativado corretamente");
    EXPECT_TRUE(std::regex_match(f[5], std::regex("[A-Za-z0-9+/]+=*")));
    EXPECT_EQ(fresh.activation_code(), "abcdef99");

    // A second activation is refused as a whole: the code it brings must not replace the stored
    // one.
    EXPECT_EQ(fresh.handle("000002|AtivarSAT|1|wrong|16716114000172|35"), "000002|04003|SAT j\xE1 ativado||");
    EXPECT_EQ(fresh.activation_code(), "abcdef99");
    // The code given at activation is the one that counts, so the 12345678 accepted elsewhere is
    // wrong on this device.
    EXPECT_EQ(fresh.handle("000003|BloquearSAT|12345678"),
              "000003|16001|C\xF3" "digo de ativa\xE7\xE3o inv\xE1lido||");
    EXPECT_EQ(fields(fresh.handle("000004|BloquearSAT|abcdef99"))[1], "16000");
}

TEST_F(SatDeviceTest, WrongActivationCodeIsRefusedInTheFunctionsOwnFamily) {
    // The literal is split after \xF3 because a hex escape takes in every hex digit that follows,
    // and the 'd' of "digo" is one. The same split is needed wherever \xFA comes before "do".
    const std::string wrong = "C\xF3" "digo de ativa\xE7\xE3o inv\xE1lido";
    EXPECT_EQ(send("000001", "ExtrairLogs", "bad"), "000001|15001|" + wrong + "||");
    EXPECT_EQ(send("000001", "TrocarCodigoDeAtivacaoSAT", "bad|1|x|x"), "000001|18001|" + wrong + "||");
    EXPECT_EQ(send("000001", "EnviarDadosVenda", sale_params("bad", kSale)),
              "000001|06001|0000|" + wrong + "|||");
    EXPECT_EQ(send("000001", "CancelarUltimaVenda", "bad|CFe1|<x/>"), "000001|07001|0000|" + wrong + "|||");
    // A code that is a prefix of the right one is still wrong.
    EXPECT_EQ(send("000001", "BloquearSAT", "1234567"), "000001|16001|" + wrong + "||");
    EXPECT_FALSE(device.blocked());
}

TEST_F(SatDeviceTest, BlockingStopsSalesUntilUnblocked) {
    EXPECT_EQ(send("000001", "DesbloquearSAT", kCode), "000001|17005|SAT j\xE1 desbloqueado||");
    EXPECT_EQ(send("000002", "BloquearSAT", kCode), "000002|16000|Equipamento SAT bloqueado com sucesso.||");
    EXPECT_EQ(send("000003", "BloquearSAT", kCode), "000003|16002|SAT j\xE1 bloqueado||");
    EXPECT_EQ(send("000004", "EnviarDadosVenda", sale_params(kCode, kSale)),
              "000004|06006|0000|SAT bloqueado pelo contribuinte|||");
    // CFe1 is no valid key, yet the answer is 07004 and not 07002, so blocking is tested before
    // the key is looked at.
    EXPECT_EQ(send("000005", "CancelarUltimaVenda", kCode + "|CFe1|<x/>"),
              "000005|07004|0000|SAT bloqueado pelo contribuinte|||");
    EXPECT_EQ(fields(send("000006", "ConsultarStatusOperacional", kCode))[27], "2");

    EXPECT_EQ(send("000007", "DesbloquearSAT", kCode),
              "000007|17000|Equipamento SAT desbloqueado com sucesso.||");
    EXPECT_EQ(fields(send("000008", "ConsultarStatusOperacional", kCode))[27], "0");
    EXPECT_EQ(fields(send("000009", "EnviarDadosVenda", sale_params(kCode, kSale)))[1], "06000");
}

TEST_F(SatDeviceTest, SaleReturnsTheSignedDocumentCompressed) {
    std::string reply = send("000010", "EnviarDadosVenda", sale_params(kCode, kSale));
    const std::string head = "000010|06000|0000|Emitido com sucesso + conte\xFA" "do notas.|||";
    // Only the start is compared, since the length and the compressed bytes follow directly after
    // the last separator.
    ASSERT_EQ(reply.compare(0, head.size(), head), 0);
    std::vector<std::string> f = fields(sale_body(reply));
    // The unpacked part holds, in order, the document in base64, the timestamp, the key, the
    // total, the customer's number and the signature. Behind the six text fields these become
    // fields 6 to 11 of a plain-text reply.
    ASSERT_EQ(f.size(), 6u);
    // The month in the key is in local time: west of UTC, kNow still falls in December 2025 and
    // gives 2512, not 2601. The expected text uses the same conversion, so the test does not
    // depend on the machine's time zone.
    std::string key = f[2];
    EXPECT_TRUE(valid_key(key)) << key;
    // cUF 35, yymm, issuer CNPJ, model 59, serial, CF-e number 1.
    EXPECT_EQ(key.substr(3, 37),
              "35" + local_time_text(kNow, "%y%m") + "61099008000141" "59" "900004019" "000001");
    EXPECT_EQ(f[1], timestamp14(kNow));
    EXPECT_EQ(f[3], "12.50");
    EXPECT_EQ(f[4], "12345678909");
    // 256 signature bytes in base64: 86 groups of 4 characters, the last one padded.
    EXPECT_EQ(f[5].size(), 344u);

    std::string document = base64_decode(f[0]);
    EXPECT_NE(document.find("<infCFe Id=\"" + key + "\" versao=\"0.08\" versaoDadosEnt=\"0.07\""),
              std::string::npos)
        << document;
    EXPECT_NE(document.find("<Reference URI=\"#" + key + "\">"), std::string::npos);
    EXPECT_NE(document.find("<SignatureValue>"), std::string::npos);
    EXPECT_NE(document.find("</Signature></CFe>"), std::string::npos);
    EXPECT_NE(document.find("<nCFe>000001</nCFe>"), std::string::npos);

    // The next sale counts up and falls back to defaults for missing fields.
    std::vector<std::string> g =
        fields(sale_body(send("000011", "EnviarDadosVenda", sale_params(kCode, "<CFe><infCFe></infCFe></CFe>"))));
    // In the key, "CFe", state and month take 3 + 2 + 4 characters, so the issuer starts at 9;
    // after 14 + 2 + 9 more, the CF-e number starts at 34. A sale without an issuer gets zeros
    // there.
    EXPECT_EQ(g[2].substr(9, 14), std::string(14, '0'));
    EXPECT_EQ(g[2].substr(34, 6), "000002");
    EXPECT_EQ(g[3], "0.00");
    EXPECT_EQ(g[4], "");
}

TEST_F(SatDeviceTest, SaleWithABrokenBlockIsAValidationError) {
    // One answer covers all five kinds of damage below: bytes that are no zlib stream, a length
    // too large, a stream cut short, a length of zero and no length at all.
    const std::string refused = "000001|06010|1999|Erro de valida\xE7\xE3o do conte\xFA" "do|||";
    std::string good = sale_params(kCode, kSale);
    std::string not_zlib = kCode + "|";
    // The length is right for "hello", so this case gets past the length check and fails in
    // decompression.
    append_le32(not_zlib, 5);
    not_zlib += "hello";
    std::string longer_than_sent = good;
    // Index 9, after the 8-digit code and the separator, is the low byte of the little-endian
    // length. Raising it by one declares one byte more than is sent.
    longer_than_sent[kCode.size() + 1] += 1;
    std::string cut = good.substr(0, good.size() - 3);
    std::string empty = kCode + "|";
    append_le32(empty, 0);
    for (const std::string& params : {not_zlib, longer_than_sent, cut, empty, kCode + "|"})
        EXPECT_EQ(send("000001", "EnviarDadosVenda", params), refused);
    EXPECT_EQ(send("000002", "CancelarUltimaVenda", kCode + "|CFe1|<x/>"),
              "000002|07002|0000|Cupom inv\xE1lido|||");
}

TEST_F(SatDeviceTest, CancelsOnlyTheLastSaleAndOnlyOnce) {
    std::string sale_key = fields(sale_body(send("000001", "EnviarDadosVenda", sale_params(kCode, kSale))))[2];
    const std::string invalid = "|07002|0000|Cupom inv\xE1lido|||";
    // This key has the right shape but is not the last sale's, so the refusal comes from the
    // comparison with that sale. It must also leave the sale open to the real cancellation that
    // follows.
    EXPECT_EQ(send("000002", "CancelarUltimaVenda", kCode + "|CFe" + std::string(44, '1') + "|<CFeCanc/>"),
              "000002" + invalid);

    // The '|' inside the XML is deliberate: the document is the last parameter, so a separator in
    // it must not cut it short or add a field to the reply.
    std::vector<std::string> f = fields(send("000003", "CancelarUltimaVenda", kCode + "|" + sale_key + "|<CFeCanc>|</CFeCanc>"));
    // A cancellation carries the same six values as a sale, but as plain text, so no unpacking is
    // needed and the key is field 8.
    ASSERT_EQ(f.size(), 12u);
    EXPECT_EQ(f[1], "07000");
    EXPECT_EQ(f[2], "0000");
    EXPECT_EQ(f[3], "Cupom cancelado com sucesso + conte\xFA" "do CF-e-SAT cancelado.");
    EXPECT_TRUE(valid_key(f[8])) << f[8];
    EXPECT_NE(f[8], sale_key);
    // A cancellation is a document of its own and uses up the next number after the sale's 000001.
    EXPECT_EQ(f[8].substr(34, 6), "000002");
    EXPECT_EQ(f[9], "12.50");
    EXPECT_EQ(f[10], "12345678909");
    EXPECT_EQ(f[11].size(), 344u);
    std::string document = base64_decode(f[6]);
    EXPECT_NE(document.find("chCanc=\"" + sale_key + "\""), std::string::npos) << document;

    EXPECT_EQ(send("000004", "CancelarUltimaVenda", kCode + "|" + sale_key + "|<CFeCanc/>"), "000004" + invalid);
}

TEST_F(SatDeviceTest, SessionLookupReturnsTheEarlierReplyWhole) {
    std::string sale = send("000321", "EnviarDadosVenda", sale_params(kCode, kSale));
    std::string blocked = send("000322", "BloquearSAT", kCode);
    // A sale comes back as text: its six fields, then the decompressed part.
    std::string sale_lookup = send("000400", "ConsultarNumeroSessao", kCode + "|000321");
    // The first 40 bytes end inside the message, before the compressed part, so both replies must
    // agree there. That includes the session: 000321 comes back, not the 000400 that asked.
    EXPECT_EQ(sale_lookup.compare(0, 40, sale, 0, 40), 0);
    // A raw sale reply would contain a zero byte, because the top byte of its 4-byte length is 0
    // for anything under 16 MB.
    EXPECT_EQ(sale_lookup.find('\0'), std::string::npos);
    EXPECT_EQ(fields(sale_lookup).size(), 12u);
    EXPECT_EQ(send("000401", "ConsultarNumeroSessao", kCode + "|000322"), blocked);
    // The lookups themselves are not stored over the replies they return.
    EXPECT_EQ(send("000322", "ConsultarNumeroSessao", kCode + "|000322"), blocked);
    // Session 000400 was itself a lookup, so nothing was stored under it.
    EXPECT_EQ(send("000402", "ConsultarNumeroSessao", kCode + "|000400"),
              "000402|11003|Sess\xE3o n\xE3o existe||");
    // 321 does not find 000321: sessions are matched as text, leading zeros included.
    EXPECT_EQ(send("000403", "ConsultarNumeroSessao", kCode + "|321"),
              "000403|11003|Sess\xE3o n\xE3o existe||");

    // Only the latest hundred or so sessions are kept.
    for (int i = 0; i < 150; ++i) send(std::to_string(500000 + i), "ConsultarSAT", "");
    // The 150 new sessions have pushed out 000321, while 500149, the newest, is still there.
    EXPECT_EQ(fields(send("000404", "ConsultarNumeroSessao", kCode + "|000321"))[1], "11003");
    EXPECT_EQ(fields(send("000405", "ConsultarNumeroSessao", kCode + "|500149"))[1], "08000");
}

TEST_F(SatDeviceTest, LastFiscalSessionIsTheLastSaleOrCancellationAsFirstGiven) {
    SatDevice fresh(config(false));
    EXPECT_EQ(fresh.handle("000001|ConsultarUltimaSessaoFiscal|" + kCode),
              "000001|19002|SAT ainda n\xE3o ativado||");
    EXPECT_EQ(send("000002", "ConsultarUltimaSessaoFiscal", kCode),
              "000002|19003|N\xE3o existe sess\xE3o fiscal||");
    // No fiscal session exists yet, but the answer is 19001 and not 19003, so the code is checked
    // first.
    EXPECT_EQ(fields(send("000003", "ConsultarUltimaSessaoFiscal", "87654321"))[1], "19001");

    // The sale in plain text, as ConsultarNumeroSessao gives it: its own session, twelve fields.
    send("000321", "EnviarDadosVenda", sale_params(kCode, kSale));
    std::string sale = send("000400", "ConsultarNumeroSessao", kCode + "|000321");
    // The reply names session 000321, the sale's, and not 000401, in which it was asked.
    EXPECT_EQ(send("000401", "ConsultarUltimaSessaoFiscal", kCode), sale);
    EXPECT_EQ(fields(sale).size(), 12u);
    // Not remembered over the session it was asked in.
    EXPECT_EQ(fields(send("000402", "ConsultarNumeroSessao", kCode + "|000401"))[1], "11003");

    // The key is field 8 here, not field 2, because this sale was fetched as plain text with all
    // twelve fields in one line.
    std::string cancelled = send("000322", "CancelarUltimaVenda",
                                 kCode + "|" + fields(sale)[8] + "|<CFeCanc/>");
    ASSERT_EQ(fields(cancelled)[1], "07000");
    send("000323", "ConsultarSAT", "");
    // The ConsultarSAT just before has a newer session but is not fiscal, so the cancellation
    // remains the answer.
    EXPECT_EQ(send("000403", "ConsultarUltimaSessaoFiscal", kCode), cancelled);
    // A refused cancellation leaves it as it was.
    send("000324", "CancelarUltimaVenda", kCode + "|" + fields(sale)[8] + "|<CFeCanc/>");
    EXPECT_EQ(send("000404", "ConsultarUltimaSessaoFiscal", kCode), cancelled);
}

// The largest CF-e a device takes is 1,500 KB; a larger one is refused before
// it is read, so a small compressed block cannot inflate the simulator either.
TEST_F(SatDeviceTest, ASaleLargerThanACfeAllowsIsRefused) {
    // The padding goes in before the closing tag, which is the last 6 characters of kSale, so the
    // document stays whole. Spaces compress to very little, which makes the unpacked size the one
    // that is refused.
    std::string xml = kSale;
    std::string padded = xml.substr(0, xml.size() - 6) + std::string(1500 * 1024, ' ') + "</CFe>";
    EXPECT_EQ(send("000001", "EnviarDadosVenda", sale_params(kCode, padded)),
              "000001|06005|0000|Tamanho do CF-e-SAT superior a 1.500KB|||");
    // A refused sale does not count as a fiscal session.
    EXPECT_EQ(fields(send("000002", "ConsultarUltimaSessaoFiscal", kCode))[1], "19003");
    // Just within the limit it is a sale.
    std::string fits = xml.substr(0, xml.size() - 6) +
                       std::string(1500 * 1024 - xml.size(), ' ') + "</CFe>";
    // This document is (size - 6) + (1536000 - size) + 6 = 1536000 bytes, exactly 1500 * 1024, so
    // the limit itself is still allowed.
    EXPECT_EQ(fields(send("000003", "EnviarDadosVenda", sale_params(kCode, fits)))[1], "06000");
}

// Offline, signed CF-e wait in the working memory: LISTA_INICIAL and LISTA_FINAL
// name the first and last, DH_ULTIMA stays at the last contact.  Online again
// (a restart without --offline), they are sent at start.
TEST_F(SatDeviceTest, OfflineCfeWaitInTheWorkingMemoryUntilOnline) {
    // The clock lambda holds a reference to now, and copies of the config share it, so changing
    // now moves the time for each device here. It has to be declared before them to outlive them.
    std::time_t now = kNow;
    DeviceConfig c = config(true);
    c.clock = [&now] { return now; };
    SatDevice online(c);
    auto status = [](SatDevice& d) { return fields(d.handle("000009|ConsultarStatusOperacional|" + kCode)); };
    auto sell = [](SatDevice& d, const std::string& session) {
        return fields(sale_body(d.handle(session + "|EnviarDadosVenda|" + sale_params(kCode, kSale))))[2];
    };
    sell(online, "000001");
    std::vector<std::string> sent = status(online);
    EXPECT_EQ(sent[21], std::string(44, '0'));
    EXPECT_EQ(sent[22], std::string(44, '0'));
    EXPECT_EQ(sent[24], timestamp14(kNow));  // DH_ULTIMA

    c.offline = true;
    // A restart is played by building a new device from the state of the old one. The CF-e
    // numbering and the time of the last contact travel in that state.
    c.saved = online.state();
    SatDevice offline(c);
    now += 3600;
    std::string first = sell(offline, "000002");
    std::string second = sell(offline, "000003");
    std::vector<std::string> waiting = status(offline);
    // The substr drops "CFe", because the status lists bare digits.
    EXPECT_EQ(waiting[20], second.substr(3));  // ULTIMO_CF-e-SAT
    EXPECT_EQ(waiting[21], first.substr(3));   // LISTA_INICIAL
    EXPECT_EQ(waiting[22], second.substr(3));  // LISTA_FINAL
    EXPECT_EQ(waiting[23], timestamp14(kNow + 3600));  // DH_CFe
    EXPECT_EQ(waiting[24], timestamp14(kNow));          // DH_ULTIMA: still the last contact
    EXPECT_EQ(offline.state().pending.size(), 2u);

    c.offline = false;
    c.saved = offline.state();
    // Time moves on before the device is built, because construction is what sends the waiting
    // documents. The contact is therefore expected at 3600 + 60 = 3660 seconds after kNow.
    now += 60;
    SatDevice back(c);
    std::vector<std::string> emptied = status(back);
    EXPECT_EQ(emptied[21], std::string(44, '0'));
    EXPECT_EQ(emptied[22], std::string(44, '0'));
    EXPECT_EQ(emptied[24], timestamp14(kNow + 3660));
}

TEST_F(SatDeviceTest, ChangingTheCodeNeedsAMatchingConfirmation) {
    EXPECT_EQ(send("000001", "TrocarCodigoDeAtivacaoSAT", kCode + "|1|novo1234|novo9999"),
              "000001|18003|Novo c\xF3" "digo e confirma\xE7\xE3o diferentes||");
    EXPECT_EQ(device.activation_code(), kCode);
    EXPECT_EQ(send("000002", "TrocarCodigoDeAtivacaoSAT", kCode + "|1|novo1234|novo1234"),
              "000002|18000|C\xF3" "digo de ativa\xE7\xE3o alterado com sucesso.||");
    // The old code stops working at once, with no period in which both are accepted.
    EXPECT_EQ(fields(send("000003", "ExtrairLogs", kCode))[1], "15001");
    EXPECT_EQ(fields(send("000004", "ExtrairLogs", "novo1234"))[1], "15000");
}

TEST_F(SatDeviceTest, LogListsTheCommandsHandled) {
    send("000001", "ConsultarSAT", "");
    send("000002", "BloquearSAT", kCode);
    std::vector<std::string> f = fields(send("000003", "ExtrairLogs", kCode));
    ASSERT_EQ(f.size(), 6u);
    EXPECT_EQ(f[2], "Transfer\xEAncia completa");
    // The log lines contain '|' themselves; in base64 they stay one field, which keeps the reply
    // at six.
    std::string log = base64_decode(f[5]);
    // The outer group with '+' must match the entire log, so a single malformed line, or a last
    // line without its newline, fails the test.
    EXPECT_TRUE(std::regex_match(log, std::regex("(" "[0-9]{14}\\|SAT\\|info\\|[^|\n]+\n" ")+"))) << log;
    EXPECT_NE(log.find("|ConsultarSAT 08000\n"), std::string::npos) << log;
    EXPECT_NE(log.find("|BloquearSAT 16000\n"), std::string::npos) << log;
}

TEST_F(SatDeviceTest, OtherCommandsAnswerTheirSuccessTexts) {
    struct Case {
        const char* wire;
        std::string params;
        std::string reply;
    } cases[] = {
        {"AssociarAssinatura", kCode + "|1671611400017261099008000141|c2lnbmF0dXJl",
         "000007|13000|Assinatura do AC Registrada||"},
        {"ComunicarCertificadoICPBRASIL", kCode + "|MIIC", "000007|05000|Certificado transmitido com sucesso||"},
        {"ConfigurarInterfaceDeRede", kCode + "|<config><tipoInter>ETHE</tipoInter></config>",
         "000007|12000|Rede Configurada com Sucesso||"},
        {"AtualizarSoftwareSAT", kCode, "000007|14000|Software Atualizado com Sucesso||"},
        {"NoSuchCommand", kCode, "000007|00099|Erro desconhecido||"},
    };
    for (const Case& c : cases) EXPECT_EQ(send("000007", c.wire, c.params), c.reply) << c.wire;
    // Without any separator the whole text is taken as the session and echoed, and the command
    // counts as unknown.
    EXPECT_EQ(device.handle("garbage"), "garbage|00099|Erro desconhecido||");
}

TEST_F(SatDeviceTest, EndToEndTestReturnsNineFields) {
    std::vector<std::string> f = fields(send("000008", "TesteFimAFim", kCode + "|" + kSale));
    // The document comes back as plain base64 in field 5, not compressed as in a sale, so the
    // reply can be split directly.
    ASSERT_EQ(f.size(), 9u);
    EXPECT_EQ(f[1], "09000");
    EXPECT_EQ(f[2], "Emitido com sucesso");
    EXPECT_EQ(f[6], timestamp14(kNow));
    EXPECT_TRUE(std::regex_match(f[7], std::regex("[0-9]{6}")));
    EXPECT_TRUE(valid_key(f[8])) << f[8];
    EXPECT_NE(base64_decode(f[5]).find("Id=\"" + f[8] + "\""), std::string::npos);
}

TEST(RecordLine, ShowsASalesDocumentInPlaceOfItsZlibBytes) {
    std::string params = sale_params(kCode, "<CFe><infCFe/></CFe>");
    // Taking off the code, its separator and the 4 length bytes leaves the size of the compressed
    // stream: n counts those bytes, not the characters of the XML shown after it.
    std::string n = std::to_string(params.size() - kCode.size() - 5);
    EXPECT_EQ(record_line("000001|EnviarDadosVenda|" + params),
              "000001|EnviarDadosVenda|12345678|<binary n=" + n + "><CFe><infCFe/></CFe>");
    EXPECT_EQ(record_line("000002|BloquearSAT|12345678"), "000002|BloquearSAT|12345678");
    // Lines without a compressed document pass through unchanged, even with no parameters at all.
    EXPECT_EQ(record_line("000003|ConsultarSAT"), "000003|ConsultarSAT");
}

}  // namespace
}  // namespace torvex::sim
