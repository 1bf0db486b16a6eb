// SPDX-License-Identifier: MIT
// The fifteen SAT commands of the real torvex.dll under Wine: the same cases as
// the native program (tests/e2e/cases/commands_cases.h), a sale through the stdcall zlib.dll that
// ships beside the DLL, and a sale without any zlib.dll to be had.
//
// run_wine_suite.sh starts the simulators "commands" (not activated; the walk
// activates it) and "sale" (activated), copies the sample documents of examples/
// beside the program, and runs WineNoZlibTest from a folder without zlib.dll,
// with a zlib.dll planted in the current directory instead.
#include <windows.h>

#include "e2e/cases/commands_cases.h"
#include "wine_fixture.h"
#include "wine_sale.h"

#ifndef LOAD_LIBRARY_SEARCH_SYSTEM32
#define LOAD_LIBRARY_SEARCH_SYSTEM32 0x00000800
#endif

namespace torvex::e2e {
namespace {

std::string module_path(HMODULE m) {
    char path[MAX_PATH] = {};
    DWORD n = GetModuleFileNameA(m, path, MAX_PATH);
    return std::string(path, n);
}

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool zlib_beside_dll() { return file_exists(folder_of(dll_path()) + "zlib.dll"); }

using WineCommandsTest = WineTest;

TEST_F(WineCommandsTest, AllFifteenCommands) {
    TORVEX_NEED_SIM(com, "commands");
    const size_t before = sim_requests("commands").size();
    DeleteFileA("wine-commands.log");
    select_port(com);
    dll.ArquivoLog("wine-commands.log");
    const std::vector<CommandStep> steps = fifteen_command_walk(dll, 401);
    ASSERT_NO_FATAL_FAILURE(run_command_walk(
        steps, [this] { return error_record(); },
        [before] { return requests_since("commands", before); }));
    expect_codes_masked_in_log(read_file("wine-commands.log"));
    dll.ArquivoLog("");
    DeleteFileA("wine-commands.log");
}

// With the zlib.dll of the build beside torvex.dll: compress2 and uncompress
// called __stdcall, the module taken from the DLL's folder and let go on unload.
TEST_F(WineCommandsTest, SaleAndCancellation) {
    TORVEX_NEED_SIM(com, "sale");
    if (!zlib_beside_dll()) GTEST_SKIP() << "no zlib.dll beside torvex.dll (the no-zlib run)";
    const SaleContext c = wine_sale_context("sale", 501);
    DeleteFileA("wine-sale.log");
    select_port(com);
    dll.ArquivoLog("wine-sale.log");
    ASSERT_NO_FATAL_FAILURE(sale_and_cancellation(dll, [this] { return error_record(); }, c));
    expect_sale_log(read_file("wine-sale.log"), c.sale_xml);
    // The build's zlib.dll is stdcall; 64-bit Windows has one convention only.
    EXPECT_EQ(convention_entries(read_file("wine-sale.log")),
              sizeof(void*) == 4
                  ? std::vector<std::string>{"Biblioteca zlib com conven\xE7\xE3o de chamada stdcall"}
                  : std::vector<std::string>{});
    dll.ArquivoLog("");
    DeleteFileA("wine-sale.log");

    HMODULE zlib = GetModuleHandleA("zlib.dll");
    ASSERT_NE(zlib, nullptr) << "the sale went through without zlib.dll?";
    EXPECT_EQ(lower(folder_of(module_path(zlib))), lower(folder_of(dll_path())))
        << module_path(zlib);
    dll.unload();
    EXPECT_EQ(GetModuleHandleA("zlib.dll"), nullptr) << "unloading torvex.dll lets zlib.dll go";
}

// No zlib.dll beside the DLL or the program, none in the system folder, and one
// planted in the current directory, where the DLL must never look.
using WineNoZlibTest = WineTest;

TEST_F(WineNoZlibTest, SaleIsNotSent) {
    TORVEX_NEED_SIM(com, "sale");
    if (zlib_beside_dll()) GTEST_SKIP() << "zlib.dll beside torvex.dll: this is for the no-zlib run";
    ASSERT_FALSE(file_exists(program_folder() + "zlib.dll"));
    if (HMODULE system = LoadLibraryExA("zlib.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32)) {
        FreeLibrary(system);
        FAIL() << "the system folder has a zlib.dll: " << module_path(system);
    }
    EXPECT_TRUE(file_exists("zlib.dll")) << "the driver plants a zlib.dll in the current directory";
    const std::string sale_xml = example("venda.xml");
    ASSERT_FALSE(sale_xml.empty());

    DeleteFileA("wine-nozlib.log");
    select_port(com);
    dll.ArquivoLog("wine-nozlib.log");
    // A document in the result buffer first, to see the refused sale clear it.
    ASSERT_EQ(fields(text(dll.ExtrairLogs(601, kActivationCode))).size(), 6u);
    ASSERT_NE(text(dll.Base64ToAscii()), "");
    const size_t before = sim_requests("sale").size();

    for (int session : {602, 603}) {  // the second call tries to load zlib again
        SCOPED_TRACE(session);
        const std::string response = text(dll.EnviarDadosVenda(session, kActivationCode, sale_xml.c_str()));
        const std::string head = at_session(session, "9999|");
        ASSERT_TRUE(starts_with(response, head)) << response;
        const std::string message = response.substr(head.size());
        EXPECT_NE(message.find("zlib"), std::string::npos) << "a clear message: " << message;
        EXPECT_EQ(message.find('|'), std::string::npos) << response;
        EXPECT_EQ(text(dll.Base64ToAscii()), "");
        ErrorRecord r = error_record();
        EXPECT_EQ(r.code, 0);
        EXPECT_TRUE(starts_with(r.text, "Codigo: 9999.")) << r.text;
        EXPECT_EQ(GetModuleHandleA("zlib.dll"), nullptr) << "the planted zlib.dll was loaded";
    }
    EXPECT_EQ(requests_since("sale", before), std::vector<std::string>{})
        << "nothing of a sale without zlib reaches the device";

    // The DLL goes on working.
    EXPECT_EQ(text(dll.ConsultarSAT(604)), "000604|08000|SAT em opera\xE7\xE3o||");
    EXPECT_EQ(requests_since("sale", before), std::vector<std::string>{"000604|ConsultarSAT"});
    const std::string log = read_file("wine-nozlib.log");
    EXPECT_NE(log.find("000602|9999|"), std::string::npos) << log;
    EXPECT_EQ(log.find(kActivationCode), std::string::npos) << log;
    dll.ArquivoLog("");
    DeleteFileA("wine-nozlib.log");
}

}  // namespace
}  // namespace torvex::e2e
