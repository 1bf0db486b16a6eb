// SPDX-License-Identifier: MIT
// A zlib.dll of the common kind beside torvex.dll: the MinGW-w64 zlib1.dll
// (cdecl, as most programs ship it), copied as zlib.dll.  The 32-bit DLL calls
// it from a saved stack pointer, so a sale goes out, comes back decoded and the
// process goes on; the 64-bit DLL has one convention to call it with.
//
// run_wine_suite.sh runs WineCdeclZlibTest from a folder holding that zlib.dll
// (TORVEX_WINE_ZLIB=mingw), against the simulator "sale" (activated).
#include <windows.h>

#include "e2e/cases/commands_cases.h"
#include "wine_fixture.h"
#include "wine_sale.h"

namespace torvex::e2e {

namespace {

using WineCdeclZlibTest = WineTest;

TEST_F(WineCdeclZlibTest, SaleThroughTheMinGwZlib) {
    TORVEX_NEED_SIM(com, "sale");
    if (env("TORVEX_WINE_ZLIB") != "mingw") GTEST_SKIP() << "not the run with MinGW's zlib1.dll";
    const std::string beside = folder_of(dll_path()) + "zlib.dll";
    HMODULE probe = LoadLibraryExA(beside.c_str(), nullptr, DONT_RESOLVE_DLL_REFERENCES);
    ASSERT_NE(probe, nullptr) << beside;
    // The build's own zlib.dll exports the eight functions torvex.dll uses; MinGW's all of zlib.
    EXPECT_NE(GetProcAddress(probe, "gzopen"), nullptr) << "this is the build's zlib.dll, not MinGW's";
    FreeLibrary(probe);

    const SaleContext c = wine_sale_context("sale", 801);
    DeleteFileA("wine-cdecl-zlib.log");
    select_port(com);
    dll.ArquivoLog("wine-cdecl-zlib.log");
    ASSERT_NO_FATAL_FAILURE(sale_and_cancellation(dll, [this] { return error_record(); }, c));
    // And the process goes on: the next call, and the DLL unloaded and loaded again.
    EXPECT_EQ(text(dll.ConsultarSAT(811)), "000811|08000|SAT em opera\xE7\xE3o||");
    const std::string log = read_file("wine-cdecl-zlib.log");
    dll.ArquivoLog("");
    DeleteFileA("wine-cdecl-zlib.log");
    if (sizeof(void*) == 4) {
        EXPECT_EQ(convention_entries(log),
                  std::vector<std::string>{"Biblioteca zlib com conven\xE7\xE3o de chamada cdecl"});
    } else {
        EXPECT_EQ(convention_entries(log), std::vector<std::string>{}) << "64-bit: one convention";
    }
    dll.unload();
    ASSERT_EQ(dll.load(), "");
    select_port(com);
    const std::string sale = text(dll.EnviarDadosVenda(812, kActivationCode, c.sale_xml.c_str()));
    std::vector<std::string> f = fields(sale);
    ASSERT_EQ(f.size(), 12u) << sale;
    EXPECT_EQ(f[1], "06000");
    EXPECT_EQ(text(dll.Base64ToAscii()), base64_decode(f[6]));
}

}  // namespace
}  // namespace torvex::e2e
