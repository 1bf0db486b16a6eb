// SPDX-License-Identifier: MIT
// Every command of the table through its export: the request it sends,
// what the log and the debugger show of it, and its time limit.
#include <climits>
#include <functional>

#include "command_fixture.h"

namespace torvex::testing {
namespace {

// Static storage matters: the table's lambdas copy the pointer, not the text, and run long after
// commands() has returned.
const char kSecret[] = "S3CR3T-4711";

// One row per export. The request and its masked display are kept apart so that a test can demand
// the real code on the wire and asterisks in the log.
struct CommandCase {
    const char* name;
    std::function<char*()> call;
    std::string request;  // the whole request payload (for the sale: its start)
    std::string shown;    // what the log entry and debugger output show
    int64_t limit_s;
    friend void PrintTo(const CommandCase& m, std::ostream* os) { *os << m.name; }
};

std::vector<CommandCase> commands() {
    const char* c = kSecret;
    return {
        {"AssociarAssinatura", [=] { return AssociarAssinatura(42, c, "1111", "sig=="); },
         std::string("000042|AssociarAssinatura|") + c + "|1111|sig==",
         "000042|AssociarAssinatura|********|1111|sig==", 900},
        {"AtivarSAT", [=] { return AtivarSAT(42, 1, c, "08723218000186", 5); },
         std::string("000042|AtivarSAT|1|") + c + "|08723218000186|05",
         "000042|AtivarSAT|1|********|08723218000186|05", 300},
        {"AtualizarSoftwareSAT", [=] { return AtualizarSoftwareSAT(42, c); },
         std::string("000042|AtualizarSoftwareSAT|") + c, "000042|AtualizarSoftwareSAT|********",
         1800},
        {"BloquearSAT", [=] { return BloquearSAT(42, c); },
         std::string("000042|BloquearSAT|") + c, "000042|BloquearSAT|********", 300},
        {"CancelarUltimaVenda",
         [=] { return CancelarUltimaVenda(42, c, "CFe3516", "<CFeCanc/>"); },
         std::string("000042|CancelarUltimaVenda|") + c + "|CFe3516|<CFeCanc/>",
         "000042|CancelarUltimaVenda|********|CFe3516|<CFeCanc/>", 10},
        {"ComunicarCertificadoICPBRASIL",
         [=] { return ComunicarCertificadoICPBRASIL(42, c, "MIIcert"); },
         std::string("000042|ComunicarCertificadoICPBRASIL|") + c + "|MIIcert",
         "000042|ComunicarCertificadoICPBRASIL|********|MIIcert", 300},
        {"ConfigurarInterfaceDeRede", [=] { return ConfigurarInterfaceDeRede(42, c, "<config/>"); },
         std::string("000042|ConfigurarInterfaceDeRede|") + c + "|<config/>",
         "000042|ConfigurarInterfaceDeRede|********|<config/>", 20},
        {"ConsultarNumeroSessao", [=] { return ConsultarNumeroSessao(42, c, 7); },
         std::string("000042|ConsultarNumeroSessao|") + c + "|000007",
         "000042|ConsultarNumeroSessao|********|000007", 20},
        {"ConsultarSAT", [] { return ConsultarSAT(42); }, "000042|ConsultarSAT",
         "000042|ConsultarSAT", 2},
        {"ConsultarStatusOperacional", [=] { return ConsultarStatusOperacional(42, c); },
         std::string("000042|ConsultarStatusOperacional|") + c,
         "000042|ConsultarStatusOperacional|********", 2},
        {"ConsultarUltimaSessaoFiscal", [=] { return ConsultarUltimaSessaoFiscal(42, c); },
         std::string("000042|ConsultarUltimaSessaoFiscal|") + c,
         "000042|ConsultarUltimaSessaoFiscal|********", 20},
        {"DesbloquearSAT", [=] { return DesbloquearSAT(42, c); },
         std::string("000042|DesbloquearSAT|") + c, "000042|DesbloquearSAT|********", 20},
        {"EnviarDadosVenda", [=] { return EnviarDadosVenda(42, c, "<CFe><infCFe/></CFe>"); },
         std::string("000042|EnviarDadosVenda|") + c + "|",
         "000042|EnviarDadosVenda|********|<venda compactada: ", 8},
        {"ExtrairLogs", [=] { return ExtrairLogs(42, c); },
         std::string("000042|ExtrairLogs|") + c, "000042|ExtrairLogs|********", 20},
        {"TesteFimAFim", [=] { return TesteFimAFim(42, c, "<CFe/>"); },
         std::string("000042|TesteFimAFim|") + c + "|<CFe/>",
         "000042|TesteFimAFim|********|<CFe/>", 20},
        {"TrocarCodigoDeAtivacao",
         [=] { return TrocarCodigoDeAtivacao(42, c, 1, "N0V0-C0D1G0", "N0V0-C0D1G0"); },
         std::string("000042|TrocarCodigoDeAtivacaoSAT|") + c + "|1|N0V0-C0D1G0|N0V0-C0D1G0",
         "000042|TrocarCodigoDeAtivacaoSAT|********|1|********|********", 120},
    };
}

class EveryCommand : public CommandTest, public ::testing::WithParamInterface<CommandCase> {};

// When the text is shorter than the start, compare() works on what there is and reports a
// difference, so a short text yields false and does not throw.
bool starts_with(const std::string& text, const std::string& start) {
    return text.compare(0, start.size(), start) == 0;
}

// The script for the port has to be queued before the call, because the export returns only when
// it has a reply or has timed out. For ConsultarSAT, with its limit of 2 s, the silence is 1000
// ms.
TEST_P(EveryCommand, RequestMaskedDisplayAndReplyWithinTheLimit) {
    const CommandCase& m = GetParam();
    // Silent for one second less than the limit, then the reply: still collected.
    fakes.port.after_write.push_back({"", (m.limit_s - 1) * 1000});
    reply("000042|99999|resposta|||");
    char* returned = m.call();

    EXPECT_EQ(returned, lib->response);
    EXPECT_TRUE(starts_with(request(), m.request)) << request();
    // The sale's last field is compressed data, so its row holds just the start of the request.
    // The other rows are compared whole, which also catches a separator too many at the end.
    if (std::string(m.name) != "EnviarDadosVenda") {
        EXPECT_EQ(request(), m.request);
    }
    EXPECT_EQ(std::string(returned), "000042|99999|resposta|||");

    // The secret never shows; the rest of the request does.
    for (const std::string& text : {log_text(), fakes.debugger.text}) {
        EXPECT_EQ(text.find(kSecret), std::string::npos) << text;
        // This text is the new code in the TrocarCodigoDeAtivacao row; for the other rows the
        // check holds trivially.
        EXPECT_EQ(text.find("N0V0-C0D1G0"), std::string::npos) << text;
    }
    // The log also holds entries other than the request, such as the reply, so one matching entry
    // anywhere is enough. A prefix match is used because the sale's display goes on with text that
    // its row leaves out.
    bool shown_in_log = false;
    for (const std::string& entry : log_entries()) shown_in_log |= starts_with(entry, m.shown);
    EXPECT_TRUE(shown_in_log) << log_text();
    EXPECT_NE(fakes.debugger.text.find("req -> " + m.shown), std::string::npos)
        << fakes.debugger.text;
}

// Silence of exactly the limit already counts as too long, so together with the test above this
// pins each limit to within a second: ConsultarSAT succeeds after 1000 ms of silence and fails
// after 2000 ms. The time-out text is made by the library, with the session in six digits and a
// four-digit code, and the late reply is not returned.
TEST_P(EveryCommand, ReplyAfterTheLimitIsATimeout) {
    const CommandCase& m = GetParam();
    fakes.port.after_write.push_back({"", m.limit_s * 1000});
    reply("000042|99999|resposta|||");
    EXPECT_EQ(std::string(m.call()), "000042|9999|Timeout de comunica\xE7\xE3o");
}

INSTANTIATE_TEST_SUITE_P(Commands, EveryCommand, ::testing::ValuesIn(commands()),
                         [](const ::testing::TestParamInfo<CommandCase>& info) {
                             // Googletest accepts only letters, digits and underscores in these
                             // names and needs them to be unique, so new rows must keep to that.
                             return std::string(info.param.name);
                         });

// Parameter texts at their edges: widths, signs, empty and null texts.
struct Edge {
    const char* name;
    std::function<char*()> call;
    std::string request;
    friend void PrintTo(const Edge& e, std::ostream* os) { *os << e.name; }
};

class ParameterEdges : public CommandTest, public ::testing::WithParamInterface<Edge> {};

// Just the written frame is checked, so one reply serves every row whatever its session number; it
// is there to let the call finish without running into its time limit.
TEST_P(ParameterEdges, RequestText) {
    reply("000001|00000|ok|||");
    GetParam().call();
    EXPECT_EQ(request(), GetParam().request);
}

// Widths are minimums and never cut a number: 1234567 keeps its seven digits in a field of six.
// The sign counts towards the width, so -5 becomes -00005 in six places and stays -5 in two. Empty
// and null texts still get their separator, which keeps later fields in position.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParameterEdges,
    ::testing::Values(
        Edge{"EmptyCodeKeepsItsSeparator", [] { return BloquearSAT(42, ""); },
             "000042|BloquearSAT|"},
        Edge{"NullTextsCountAsEmpty", [] { return TesteFimAFim(42, nullptr, nullptr); },
             "000042|TesteFimAFim||"},
        Edge{"NullSingleText", [] { return ConsultarStatusOperacional(7, nullptr); },
             "000007|ConsultarStatusOperacional|"},
        Edge{"SessionLookUpLongNumberWhole", [] { return ConsultarNumeroSessao(1, "c", 1234567); },
             "000001|ConsultarNumeroSessao|c|1234567"},
        Edge{"SessionLookUpNegativeKeepsSignInWidth",
             [] { return ConsultarNumeroSessao(1, "c", -5); },
             "000001|ConsultarNumeroSessao|c|-00005"},
        Edge{"AtivarWideNumbersHeldWhole",
             [] { return AtivarSAT(1, 123456789, "c", "x", INT_MIN); },
             "000001|AtivarSAT|123456789|c|x|-2147483648"},
        Edge{"AtivarNegativeStateCode", [] { return AtivarSAT(1, 2, "c", "x", -5); },
             "000001|AtivarSAT|2|c|x|-5"},
        Edge{"TrocarNegativeOption", [] { return TrocarCodigoDeAtivacao(1, "a", -1, "b", "c"); },
             "000001|TrocarCodigoDeAtivacaoSAT|a|-1|b|c"},
        Edge{"LongSessionNumber", [] { return ConsultarSAT(1234567); },
             "1234567|ConsultarSAT"}),
    [](const ::testing::TestParamInfo<Edge>& info) { return std::string(info.param.name); });

// The null pointer sets this state apart from a communication failure, which returns a reply text.
// No frame may reach the port either. The library is loaded again at the end because TearDown
// unloads it; lib still holds the pointer taken in SetUp and is not used after the unload.
TEST_F(CommandTest, ExportsOfAnUnloadedLibraryAnswerNull) {
    unload_library();
    EXPECT_EQ(ConsultarSAT(1), nullptr);
    EXPECT_EQ(EnviarDadosVenda(1, "c", "<CFe/>"), nullptr);
    EXPECT_EQ(Base64ToAscii(), nullptr);
    EXPECT_TRUE(fakes.port.writes.empty());
    load_library(fakes.platform());  // for TearDown
}

}  // namespace
}  // namespace torvex::testing
