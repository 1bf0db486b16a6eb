// SPDX-License-Identifier: MIT
// Exchanges of the real torvex.dll under Wine: \\.\COMn opened by Wine on the
// pty of torvex-sim (dosdevices/comN), the failure forms, the log file.  The
// cases are in e2e/cases/exchange_cases.h, shared with the native program.
#include <windows.h>

#include "e2e/cases/exchange_cases.h"
#include "wine_fixture.h"

namespace torvex::e2e {
namespace {

using WineExchangeTest = WineTest;

TEST_F(WineExchangeTest, ConsultarSat) {
    TORVEX_NEED_SIM_VIEW(normal, "normal");
    consultar_sat(dll, normal);
}

TEST_F(WineExchangeTest, ConsultarSatWithoutTheQuietTimeBeforeTheRequest) {
    TORVEX_NEED_SIM_VIEW(normal, "normal");
    consultar_sat_without_the_quiet_time(dll, normal);
}

TEST_F(WineExchangeTest, ConsultarStatusOperacional) {
    TORVEX_NEED_SIM_VIEW(normal, "normal");
    consultar_status_operacional(dll, normal, "900004019");
}

TEST_F(WineExchangeTest, SessionNumbersAreWrittenWithAtLeastSixDigits) {
    TORVEX_NEED_SIM_VIEW(normal, "normal");
    session_numbers_take_at_least_six_digits(dll, normal);
}

// COM301 has no dosdevices link, and above 256 Wine maps no /dev/ttyS either.
TEST_F(WineExchangeTest, PortFailureForm) { port_failure_form(dll, 301); }

TEST_F(WineExchangeTest, TimeoutForm) {
    TORVEX_NEED_SIM_VIEW(silent, "silent");
    silent_device_gives_the_timeout_form(dll, silent);
}

TEST_F(WineExchangeTest, SequenceByteAdvancesOnlyWhenThePortOpened) {
    TORVEX_NEED_SIM_VIEW(normal, "normal");
    sequence_byte_advances_only_when_the_port_opened(dll, normal, 301);
}

TEST_F(WineExchangeTest, LogFileThroughArquivoLog) {
    TORVEX_NEED_SIM_VIEW(normal, "normal");
    log_of_one_exchange(dll, normal, "wine-sat.log", "\\\\.\\COM" + std::to_string(normal.com));
}

}  // namespace
}  // namespace torvex::e2e
