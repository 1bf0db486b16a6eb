// SPDX-License-Identifier: MIT
// The fifteen SAT commands of libtorvex.so against torvex-sim: the requests the
// device receives, the responses, the status readings through CodigoErro, a sale
// and its cancellation with the decoded documents, and the activation code kept
// out of the log file.  The cases themselves are in e2e/cases/commands_cases.h, shared
// with the Windows program.
#include "e2e/cases/commands_cases.h"
#include "e2e_fixture.h"

namespace torvex::e2e {
namespace {

using CommandsTest = E2eTest;

TEST_F(CommandsTest, AllFifteenCommands) {
    ASSERT_NO_FATAL_FAILURE(start_sim(5));
    select_port(5);
    lib.ArquivoLog("sat.log");
    const std::vector<CommandStep> steps = fifteen_command_walk(lib, 301);
    ASSERT_NO_FATAL_FAILURE(run_command_walk(
        steps, [this] { return error_record(); }, [this] { return sim(5).requests(); }));
    expect_codes_masked_in_log(read_file(temp.file("sat.log")));
}

TEST_F(CommandsTest, SaleAndCancellation) {
    ASSERT_NO_FATAL_FAILURE(start_sim(5, {"--activated"}));
    select_port(5);
    lib.ArquivoLog("sat.log");
    SaleContext c;
    c.sale_xml = example("venda.xml");
    c.cancellation_xml = example("cancelamento.xml");
    c.first_session = 201;
    const std::string record_path = temp.file("COM5.requests");
    c.record = [record_path] { return read_file(record_path); };
    ASSERT_NO_FATAL_FAILURE(sale_and_cancellation(lib, [this] { return error_record(); }, c));
    expect_sale_log(read_file(temp.file("sat.log")), c.sale_xml);

    // A payload command whose port cannot be opened leaves no document either.
    ASSERT_EQ(fields(text(lib.ExtrairLogs(210, kActivationCode))).size(), 6u);
    ASSERT_NE(text(lib.Base64ToAscii()), "");
    select_port(9);  // nothing at $TORVEX_DEV_DIR/COM9
    EXPECT_EQ(text(lib.EnviarDadosVenda(211, kActivationCode, c.sale_xml.c_str())), kPortFailure);
    EXPECT_EQ(text(lib.Base64ToAscii()), "");
    ErrorRecord r = error_record();
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.text, "Codigo: .\n") << "nothing read from the plain failure text";
    EXPECT_EQ(sim(5).requests().back(), "000210|ExtrairLogs|12345678");
}

}  // namespace
}  // namespace torvex::e2e
