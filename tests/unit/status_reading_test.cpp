// SPDX-License-Identifier: MIT
// Status reading: the scan itself on reply texts, then what each member makes of
// it in the last-error record.
#include "commands/status_reading.h"

#include "command_fixture.h"

namespace torvex::testing {
namespace {

// Checks how a SAT's reply is turned into the last-error text, first on the scan alone and then
// through the library's commands. read_status_fields passes over the first field of a
// '|'-separated reply, then takes the code, a second code in the four-field layout, and the
// message, stopping at the first field that is empty or too long. write_status_text formats the
// result into a LastError record. The command tests queue a reply or make the port fail, call a
// command, and read error_text(), since commands differ in when they write that text and how many
// fields they need.
struct Scan {
    const char* name;
    std::string response;
    StatusLayout layout;
    size_t capacity;
    int read;
    std::string code, second_code, message;
    friend void PrintTo(const Scan& s, std::ostream* os) { *os << s.name; }
};

class StatusScan : public ::testing::TestWithParam<Scan> {};

TEST_P(StatusScan, FieldsRead) {
    const Scan& s = GetParam();
    StatusFields f = read_status_fields(s.response, s.layout, s.capacity);
    EXPECT_EQ(f.read, s.read);
    EXPECT_EQ(std::string(f.code), s.code);
    EXPECT_EQ(std::string(f.second_code), s.second_code);
    EXPECT_EQ(std::string(f.message), s.message);
}

// The two layouts differ in the field between code and message. The strings of 27 and 28
// characters stand on either side of the code's limit at capacity 28, as one place is not
// available to the code.
const StatusLayout k3 = StatusLayout::three_fields;
const StatusLayout k4 = StatusLayout::four_fields;
const std::string k27(27, '7');
const std::string k28(28, '8');

// The expected count covers the fields taken after the first one, and a stop leaves the later ones
// empty. In "SecondCodeOf100" the second code is over its limit of 99, so the count is 1 and the
// "m" after it is not read. That limit does not follow the capacity, which is 28 there.
INSTANTIATE_TEST_SUITE_P(
    Replies, StatusScan,
    ::testing::Values(
        Scan{"FiveFields", "000001|04000|Ativado corretamente|||", k3, 28, 2, "04000", "",
             "Ativado corretamente"},
        Scan{"NoSeparatorAfterMessage", "000001|08000|SAT em opera\xE7\xE3o", k3, 28, 2, "08000",
             "", "SAT em opera\xE7\xE3o"},
        Scan{"CodeOf27FitsCapacity28", "000001|" + k27 + "|msg|", k3, 28, 2, k27, "", "msg"},
        Scan{"CodeOf28DoesNot", "000001|" + k28 + "|msg|", k3, 28, 0, "", "", ""},
        Scan{"CodeOf28FitsCapacity280", "000001|" + k28 + "|msg|", k3, 280, 2, k28, "", "msg"},
        Scan{"OnlyTwoFields", "000001|04000", k3, 28, 1, "04000", "", ""},
        Scan{"EmptyMessage", "000001|04000||x", k3, 28, 1, "04000", "", ""},
        Scan{"EmptyCode", "000001||msg|", k3, 28, 0, "", "", ""},
        Scan{"LeadingSeparator", "|04000|msg|", k3, 28, 0, "", "", ""},
        Scan{"EmptyText", "", k3, 28, 0, "", "", ""},
        Scan{"PlainFailureMessage", "Erro ao tentar abrir a porta", k4, 28, 0, "", "", ""},
        Scan{"FourFields", "000001|07000|0000|Cupom cancelado|||Zm9v", k4, 280, 3, "07000",
             "0000", "Cupom cancelado"},
        Scan{"FourFieldsFromFailureForm", "000001|9999|Timeout de comunica\xE7\xE3o", k4, 280, 2,
             "9999", "Timeout de comunica\xE7\xE3o", ""},
        Scan{"SecondCodeOf99", "1|06010|" + std::string(99, 'c') + "|m", k4, 28, 3, "06010",
             std::string(99, 'c'), "m"},
        Scan{"SecondCodeOf100", "1|06010|" + std::string(100, 'c') + "|m", k4, 28, 1, "06010",
             "", ""}),
    [](const ::testing::TestParamInfo<Scan>& info) { return std::string(info.param.name); });

TEST(StatusText, FormatAndCutTo799Characters) {
    LastError record;
    StatusFields f = read_status_fields("1|04000|Ativado|", StatusLayout::three_fields, 28);
    write_status_text(record, f);
    EXPECT_STREQ(record.text(), "Codigo: 04000.\nAtivado");

    std::string long_reply = "1|04000|" + std::string(5000, 'm');
    write_status_text(record, read_status_fields(long_reply, StatusLayout::three_fields, 28));
    std::string text = record.text();
    EXPECT_EQ(text.size(), 799u);
    // "Codigo: 04000.\n" is 15 characters long, so 784 of the 5000 message characters remain
    // within the 799.
    EXPECT_EQ(text, "Codigo: 04000.\n" + std::string(799 - 15, 'm'));
}

// What the members do with the reading, after the exchange.
class MemberReading : public CommandTest {};

TEST_F(MemberReading, ThreeFieldsOnSuccessOnly) {
    reply("000001|" + k27 + "|Ativado corretamente|||CSR");
    AtivarSAT(1, 1, "c", "x", 35);
    EXPECT_EQ(error_text(), "Codigo: " + k27 + ".\nAtivado corretamente");

    // One character more than the code above: AtivarSAT reads with capacity 28, so the scan takes
    // no field and the text is not written.
    reply("000002|" + k28 + "|Ativado corretamente|||");
    AtivarSAT(2, 1, "c", "x", 35);
    EXPECT_EQ(error_text(), "");  // as the engine left it after a completed exchange

    reply("000003|" + k28 + "|Bloqueado|||");
    BloquearSAT(3, "c");  // capacity 280
    EXPECT_EQ(error_text(), "Codigo: " + k28 + ".\nBloqueado");

    // The reply ends after the code, so the scan takes one field of two, and that is not enough
    // for the text to be written.
    reply("000004|13000");
    AssociarAssinatura(4, "c", "1", "s");
    EXPECT_EQ(error_text(), "");
}

TEST_F(MemberReading, IfTheCodeIsZeroVersusWhateverTheCode) {
    // A failed write leaves code 32769 and the failure form with 9999.
    fakes.port.fail_write = true;
    // This command reads the reply only while the record's code is zero, so the port error text
    // stays.
    DesbloquearSAT(5, "c");
    EXPECT_EQ(lib->last_error.code(), kErrorWriteFailed);
    EXPECT_EQ(error_text(), kPortErrorText);

    // This one reads whatever the code is: the failure form "000006|9999|..." passes as a reply
    // with code 9999 and the error text as its message.
    ExtrairLogs(6, "c");
    EXPECT_EQ(std::string(lib->response), std::string("000006|9999|") + kPortErrorText);
    EXPECT_EQ(lib->last_error.code(), kErrorWriteFailed);  // no command changes the code
    EXPECT_EQ(error_text(), std::string("Codigo: 9999.\n") + kPortErrorText);

    // Cancellation needs the second code as well: two fields of three, left alone.
    CancelarUltimaVenda(7, "c", "k", "x");
    EXPECT_EQ(error_text(), kPortErrorText);
}

TEST_F(MemberReading, SaleWritesTheTextInEveryCase) {
    // Code and second code are present but no message, so the text ends right after the line
    // break.
    reply("000001|06010|1999");
    EnviarDadosVenda(1, "c", "<CFe/>");
    EXPECT_EQ(error_text(), "Codigo: 06010.\n");

    fakes.port.fail_open = true;
    EnviarDadosVenda(2, "c", "<CFe/>");
    EXPECT_EQ(std::string(lib->response), "Erro ao tentar abrir a porta");
    // The response has no separator, so no field is read, and the sale still writes the format
    // around empty values.
    EXPECT_EQ(error_text(), "Codigo: .\n");
}

TEST_F(MemberReading, ConsultarSatCopiesAResponseShorterThan800) {
    // The prefix "000001|08000|" is 13 characters long, which makes the whole reply exactly 799.
    std::string r799 = "000001|08000|" + std::string(799 - 13, 'x');
    reply(r799);
    ConsultarSAT(1);
    EXPECT_EQ(error_text(), r799);

    std::string r800 = r799 + "y";
    reply(r800);
    ConsultarSAT(1);
    // At 800 characters nothing is copied, not even a shortened text.
    EXPECT_EQ(error_text(), "");

    fakes.port.fail_write = true;
    ConsultarSAT(1);
    // The bare error text, not the "000001|9999|..." form, shows that the response is not copied
    // after a failed exchange.
    EXPECT_EQ(error_text(), kPortErrorText);
}

TEST_F(MemberReading, QueriesReadNothing) {
    // This reply has a code and a message that the scan could read, so the empty text shows that
    // the query leaves the record alone.
    reply("000001|10000|Resposta com Sucesso|||900004019");
    ConsultarStatusOperacional(1, "c");
    EXPECT_EQ(error_text(), "");
    reply("000001|11003|Sess\xE3o n\xE3o existe|||");
    ConsultarNumeroSessao(1, "c", 9);
    EXPECT_EQ(error_text(), "");
    // The last fiscal session's reply comes back unchanged, read or not.
    const std::string sold = "000017|06000|0000|Emitido com sucesso|||Zm9v|20260101|CFe35|2.00||c2ln";
    reply(sold);
    EXPECT_EQ(std::string(ConsultarUltimaSessaoFiscal(1, "c")), sold);
    EXPECT_EQ(error_text(), "");
    // After a failure the response has the session number and 9999 in front, while the record
    // keeps the plain error text.
    fakes.port.fail_write = true;
    EXPECT_EQ(std::string(ConsultarUltimaSessaoFiscal(1, "c")),
              "000001|9999|Erro ao tentar abrir a porta de comunicacao!!");
    EXPECT_EQ(error_text(), kPortErrorText);
}

}  // namespace
}  // namespace torvex::testing
