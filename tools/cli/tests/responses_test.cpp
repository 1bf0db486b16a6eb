// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include "responses.h"
#include "technician.h"

namespace torvex::cli {
namespace {

// Checks how a reply, split at its bars, becomes an outcome, a status, a message and named fields,
// and what the technician's code builds on that. The status code's leading digits choose the field
// names, which status_lines then looks up to make its table. The remaining tests cover the exit
// status, the choice of the worse of two outcomes, and the port map.
TEST(Responses, DeviceAnswersAndTheLibrarysOwnFailures) {
    // A status needs five digits to count as the device's own answer, so 9999 and 8000 are
    // transport failures. A numeric field after the status is skipped when looking for the
    // message. The literals are split after \xF3 because the d that follows is a hex digit and
    // would be read as part of the escape.
    struct Case {
        const char* text;
        Outcome outcome;
        const char* status;
        const char* message;
    } cases[] = {
        {"000123|08000|SAT em opera\xE7\xE3o||", Outcome::kSuccess, "08000", "SAT em opera\xE7\xE3o"},
        {"000123|06002|1999|SAT ainda n\xE3o ativado||", Outcome::kDeviceError, "06002",
         "SAT ainda n\xE3o ativado"},
        {"000009|16001|C\xF3" "digo de ativa\xE7\xE3o inv\xE1lido||", Outcome::kDeviceError, "16001",
         "C\xF3" "digo de ativa\xE7\xE3o inv\xE1lido"},
        // A busy device puts a second code after the status.
        {"005877|08098|0000|SAT em processamento. Tente novamente.||", Outcome::kDeviceError,
         "08098", "SAT em processamento. Tente novamente."},
        {"Erro ao tentar abrir a porta", Outcome::kTransport, "", "Erro ao tentar abrir a porta"},
        {"000005|9999|Timeout de comunica\xE7\xE3o", Outcome::kTransport, "9999",
         "Timeout de comunica\xE7\xE3o"},
        {"000005|9999|Erro ao tentar abrir a porta de comunicacao!!", Outcome::kTransport, "9999",
         "Erro ao tentar abrir a porta de comunicacao!!"},
        {"", Outcome::kTransport, "", ""},
        {"000001|8000|short code", Outcome::kTransport, "8000", "short code"},
    };
    for (const Case& c : cases) {
        Response r = read_response(c.text);
        EXPECT_EQ(r.outcome, c.outcome) << c.text;
        EXPECT_EQ(r.status, c.status) << c.text;
        EXPECT_EQ(r.message, c.message) << c.text;
    }
}

TEST(Responses, FieldsNamedByTheCodesFamily) {
    // An access key is "CFe" and 44 digits, 47 characters in all.
    std::string key = "CFe" + std::string(44, '3');
    // A sale's reply, also as ConsultarNumeroSessao returns it for the sale's session.
    Response sale = read_response("000445|06000|0000|Emitido|||B64|20261224003228|" + key +
                                  "|10.00||QR");
    EXPECT_EQ(sale.outcome, Outcome::kSuccess);
    // The second code is not part of the message but can still be read by name.
    EXPECT_EQ(field_value(sale, "CCCC"), "0000");
    EXPECT_EQ(field_value(sale, "mensagem"), "Emitido");
    EXPECT_EQ(field_value(sale, "arquivoCFeSAT"), "B64");
    EXPECT_EQ(field_value(sale, "chaveConsulta"), key);
    EXPECT_EQ(field_value(sale, "valorTotalCFe"), "10.00");
    EXPECT_EQ(field_value(sale, "assinaturaQRCODE"), "QR");
    EXPECT_TRUE(is_access_key(field_value(sale, "chaveConsulta")));

    Response logs = read_response("000001|15000|Transfer\xEAncia completa|||TG9n");
    // The sixth field gets its name from the status family: a log for 15000, a CSR for 04006.
    EXPECT_EQ(field_value(logs, "arquivoLog"), "TG9n");
    Response activation = read_response("000001|04006|CSR criado|||Q1NS");
    EXPECT_EQ(field_value(activation, "CSR"), "Q1NS");
    Response end_to_end = read_response("000001|09000|Emitido com sucesso|||B64|20260101|000123|" + key);
    EXPECT_EQ(field_value(end_to_end, "numDocFiscal"), "000123");
    EXPECT_EQ(field_value(end_to_end, "chaveConsulta"), key);

    // More fields than the layout has: named by position.
    Response extra = read_response("000001|08000|ok|||x|y");
    ASSERT_EQ(extra.fields.size(), 7u);
    // The number in the made-up name counts from one, so index 5 is field_6.
    EXPECT_EQ(extra.fields[5].first, "field_6");
    EXPECT_EQ(extra.fields[6].second, "y");
}

TEST(Responses, StatusReplyReadAsATable) {
    std::string text = "018508|10000|Resposta com Sucesso|||900004019|DHCP|010.000.000.108|"
                       "30:40:03:19:19:40|255.255.255.000|010.000.000.001|008.008.008.008|"
                       "008.008.004.004|CONECTADO|ALTO|4 GB|260 MB|20261224003228|01.00.00|00.06|" +
                       std::string(44, '1') + "|" + std::string(44, '2') + "|" + std::string(44, '3') +
                       "||00000000000000|20250101|20300101|2";
    Response r = read_response(text);
    ASSERT_EQ(r.fields.size(), 28u);
    EXPECT_EQ(field_value(r, "NSERIE"), "900004019");
    EXPECT_EQ(field_value(r, "ESTADO_OPERACAO"), "2");

    std::vector<StatusLine> lines = status_lines(r);
    // The 28 fields less the first five, from the session to the two empty ones, leave 23, one for
    // each label.
    ASSERT_EQ(lines.size(), 23u);
    auto value_of = [&](const char* name) {
        for (const StatusLine& line : lines)
            if (line.name == name) return line.value;
        // Differs from an empty string, so a line that is missing cannot pass for a field that was
        // sent empty.
        return std::string("(absent)");
    };
    // The table puts the serial number first.
    EXPECT_EQ(lines.front().label, "serial number");
    EXPECT_EQ(value_of("DH_ATUAL"), "2026-12-24 00:32:28");
    EXPECT_EQ(value_of("CERT_VENCIMENTO"), "2030-01-01");
    EXPECT_EQ(value_of("DH_CFe"), "");                    // empty stays empty
    EXPECT_EQ(value_of("DH_ULTIMA"), "00000000000000");  // all zeros stay as they are
    EXPECT_EQ(value_of("ESTADO_OPERACAO"), "2 (blocked by the taxpayer)");

    // A short reply gives the lines it has.
    EXPECT_EQ(status_lines(read_response("000001|10000|ok|||900004019|DHCP")).size(), 2u);
}

TEST(Responses, ExitStatusOfTheWorstOutcome) {
    // These numbers are what calling scripts see, so changing one breaks them.
    EXPECT_EQ(exit_status(Outcome::kSuccess), 0);
    EXPECT_EQ(exit_status(Outcome::kDeviceError), 1);
    EXPECT_EQ(exit_status(Outcome::kTransport), 2);
    EXPECT_EQ(worse(Outcome::kSuccess, Outcome::kDeviceError), Outcome::kDeviceError);
    // The worse outcome is found on either side: here it is the first argument, above the second.
    EXPECT_EQ(worse(Outcome::kTransport, Outcome::kDeviceError), Outcome::kTransport);
    EXPECT_EQ(worse(Outcome::kSuccess, Outcome::kSuccess), Outcome::kSuccess);
}

TEST(PortMap, SerialsAndPorts) {
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(parse_port_map("900000001:COM41;900000002:COM42;"),
              (Pairs{{"900000001", "COM41"}, {"900000002", "COM42"}}));
    EXPECT_EQ(parse_port_map("900004019:ttyACM0;"), (Pairs{{"900004019", "ttyACM0"}}));
    EXPECT_EQ(parse_port_map(""), Pairs{});
    // An entry without a colon is skipped, and the last one counts even without its closing
    // semicolon.
    EXPECT_EQ(parse_port_map("junk;9:COM1"), (Pairs{{"9", "COM1"}}));
}

}  // namespace
}  // namespace torvex::cli
