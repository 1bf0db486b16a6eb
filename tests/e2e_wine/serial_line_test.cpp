// SPDX-License-Identifier: MIT
// torvex-sim.exe --port COM8 in the same Wine prefix as this program, joined to
// COM7 by a null-modem pair of pseudo-terminals: the DLL's day of calls on COM7,
// as a Windows developer runs it against the simulator.
#include "e2e/cases/serial_line_cases.h"
#include "wine_fixture.h"

namespace torvex::e2e {
namespace {

using WineSerialLineTest = WineTest;

TEST_F(WineSerialLineTest, TheWindowsSimulatorServesTheDllAtTheOtherEndOfTheLine) {
    TORVEX_NEED_SIM(com, "windows");
    select_port(com);
    day_over_a_serial_line(dll, example("venda.xml"), example("cancelamento.xml"), 601);
}

}  // namespace
}  // namespace torvex::e2e
