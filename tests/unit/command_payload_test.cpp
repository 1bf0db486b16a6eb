// SPDX-License-Identifier: MIT
// CancelarUltimaVenda, ExtrairLogs and ConsultarUltimaSessaoFiscal: the Base64 result buffer, cleared after
// every payload command and filled from the payload field of a reply.
#include <cstring>
#include <functional>

#include "command_fixture.h"

namespace torvex::testing {
namespace {

// Tests queue a reply on the fake port, call the real export, then read the library's Base64
// buffer and error text; the class itself just gives them a suite of their own.
class PayloadTest : public CommandTest {};

// Start of a successful cancellation reply without its session number. Once the session is put in
// front, six separators stand ahead of whatever is appended, which makes that text the payload
// field. The literal is split after \xFA because the d of "do" is a hexadecimal digit and would be
// read as part of the escape.
const std::string kCancelled =
    "|07000|0000|Cupom cancelado com sucesso + conte\xFA" "do CF-e-SAT cancelado.|||";

TEST_F(PayloadTest, CancellationDecodesThePayloadFieldAlone) {
    reply("000042" + kCancelled + "Zm9vYmFy|20240105093000|CFe3516|2.00||c2ln");
    CancelarUltimaVenda(42, "c", "CFe3516", "<CFeCanc/>");
    EXPECT_EQ(base64_result(), "foobar");
    // Compares addresses, not text: the export hands out the library's own buffer, which the next
    // payload command clears.
    EXPECT_EQ(Base64ToAscii(), lib->base64_result);
    EXPECT_EQ(error_text(),
              "Codigo: 07000.\nCupom cancelado com sucesso + conte\xFA" "do CF-e-SAT cancelado.");
    EXPECT_EQ(log_entries().back(),
              "000042" + kCancelled + "Zm9vYmFy|20240105093000|CFe3516|2.00||c2ln");
}

// Log replies have no 0000 field, so the payload follows the fifth separator, one earlier than in
// a cancellation. The CR LF inside the Base64 text is skipped: Zm9v and YmFy join to give foobar.
TEST_F(PayloadTest, LogExtractionDecodesTheSixthField) {
    reply("000042|15000|Transfer\xEAncia completa|||Zm9v\r\nYmFy");
    ExtrairLogs(42, "c");
    EXPECT_EQ(base64_result(), "foobar");
    EXPECT_EQ(error_text(), "Codigo: 15000.\nTransfer\xEAncia completa");
}

struct Search {
    const char* name;
    std::function<void(int)> call;
    int session;
    std::string reply;
    std::string decoded;
    friend void PrintTo(const Search& s, std::ostream* os) { *os << s.name; }
};

class MarkerSearch : public PayloadTest, public ::testing::WithParamInterface<Search> {};

TEST_P(MarkerSearch, DecodesWhenTheMarkerStandsAnywhere) {
    // Old bytes go in first, so an expected empty result proves that the buffer was cleared and
    // not merely left unfilled.
    leave_in_base64_result("old document");
    reply(GetParam().reply);
    GetParam().call(GetParam().session);
    EXPECT_EQ(base64_result(), GetParam().decoded);
}

auto cancel = [](int s) { CancelarUltimaVenda(s, "c", "k", "x"); };
auto logs = [](int s) { ExtrairLogs(s, "c"); };
auto last = [](int s) { ConsultarUltimaSessaoFiscal(s, "c"); };
const std::string kSold = "|06000|0000|Emitido com sucesso + conte\xFA" "do notas.|||";

INSTANTIATE_TEST_SUITE_P(
    Replies, MarkerSearch,
    ::testing::Values(
        // The plain search finds "7000" in a session number of a failure reply.
        Search{"SevenThousandInSession", cancel, 17000,
               "017000|07002|0000|Cupom inv\xE1lido|||Zm9v", "foo"},
        Search{"NoSevenThousand", cancel, 42, "000042|07002|0000|Cupom inv\xE1lido|||Zm9v", ""},
        Search{"FewerThanSixSeparators", cancel, 42, "000042|07000|0000|Cupom cancelado||", ""},
        Search{"EmptyPayloadField", cancel, 42, "000042" + kCancelled, ""},
        Search{"FifteenThousandInMessage", logs, 42, "000042|15002|lote 15000|||Zm9v", "foo"},
        Search{"FifteenThousandFewSeparators", logs, 42, "000042|15000|Transfer\xEAncia|Zm9v",
               ""},
        Search{"NotALogReply", logs, 42, "000042|15002|Em andamento|||Zm9v", ""},
        // The last fiscal session: field 2 exactly 06000 or 07000, seven fields or more.
        Search{"LastSale", last, 42, "000017" + kSold + "Zm9v|20260101|CFe35|2.00||c2ln", "foo"},
        Search{"LastCancellation", last, 42,
               "000018" + kCancelled + "YmFy|20260101|CFe35|2.00||c2ln", "bar"},
        Search{"LastSaleSevenFields", last, 42, "000017" + kSold + "Zm9v", "foo"},
        Search{"LastSaleSixFields", last, 42, "000017|06000|0000|Emitido|||", ""},
        Search{"NoFiscalSession", last, 42, "000042|19003|N\xE3o existe sess\xE3o fiscal|||Zm9v",
               ""},
        Search{"CodeElsewhere", last, 6000, "006000|19001|06000|07000|||Zm9v", ""},
        Search{"RefusedSale", last, 42, "000017|06010|1999|Erro|||Zm9v", ""}),
    [](const ::testing::TestParamInfo<Search>& info) { return std::string(info.param.name); });

TEST_F(PayloadTest, EveryPayloadCommandClearsTheOldDocument) {
    struct Case {
        const char* name;
        std::function<void()> call;
    } cases[] = {
        {"cancellation", [] { CancelarUltimaVenda(7000, "c", "k", "x"); }},
        {"logs", [] { ExtrairLogs(15000, "c"); }},
        {"sale", [] { EnviarDadosVenda(7000, "c", "<CFe/>"); }},
        {"last session", [] { ConsultarUltimaSessaoFiscal(6000, "c"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reply("000042|15000|ok|||Zm9v");
        ExtrairLogs(42, "c");
        ASSERT_EQ(base64_result(), "foo");
        // A time-out: its failure form carries "7000"/"15000" in the session but
        // not enough separators.
        fakes.port.after_write.push_back({"", 30000});
        c.call();
        EXPECT_EQ(base64_result(), "");
    }
}

TEST_F(PayloadTest, OtherCommandsLeaveTheResultAlone) {
    reply("000042|15000|ok|||Zm9v");
    ExtrairLogs(42, "c");
    reply("000043|08000|SAT em opera\xE7\xE3o||");
    ConsultarSAT(43);
    EXPECT_EQ(base64_result(), "foo");
}

}  // namespace
}  // namespace torvex::testing
