// SPDX-License-Identifier: MIT
/*
 * link_check.c's check for an MSVC-style build: compiled for the *-pc-windows-msvc
 * target and linked by lld-link against torvex.lib alone (no C runtime, so no
 * MSVC headers or libraries are needed).  Asks the SAT on COM5 for its state;
 * exit status 0 when it answered "08000".
 */
#include "torvex.h"

__declspec(dllimport) void __stdcall ExitProcess(unsigned code);

void start(void) {
    const char expected[] = "000123|08000|";
    unsigned differs = AbreSerialSAT(5, 0, 0, 0, 0) != 0;
    const char* response = ConsultarSAT(123);
    for (int i = 0; !differs && expected[i]; ++i) differs = response[i] != expected[i];
    /* Never true: the export added last is only to be found in torvex.lib. */
    if (differs > 1) ConsultarUltimaSessaoFiscal(0, "");
    CloseSerial();
    ExitProcess(differs);
}
