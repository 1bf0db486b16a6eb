// LoadLibraryA and FreeLibrary of the real torvex.dll: FreeLibrary releases it,
// and a DLL loaded again starts from zero.
#include <windows.h>

#include <utility>
#include <vector>

#include "wine_fixture.h"

namespace torvex::e2e {
namespace {

using WineLifecycleTest = WineTest;

TEST_F(WineLifecycleTest, FreeLibraryWithNothingCalled) {
    ASSERT_TRUE(Dll::in_process());
    dll.unload();
    EXPECT_FALSE(Dll::in_process());
    ASSERT_EQ(dll.load(), "");
}

DWORD WINAPI draw_session_number(LPVOID into) {
    auto* call = static_cast<std::pair<decltype(&::GeraNumeroSessao), int>*>(into);
    call->second = call->first();
    return 0;
}

// Each thread draws from its own seeded state; the process-wide ring keeps every
// thread's numbers apart from the last hundred handed out.
TEST_F(WineLifecycleTest, SessionNumbersPerThreadShareOneRing) {
    const int first = dll.GeraNumeroSessao();
    std::pair<decltype(&::GeraNumeroSessao), int> call{dll.GeraNumeroSessao, -1};
    HANDLE thread = CreateThread(nullptr, 0, draw_session_number, &call, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    const int third = dll.GeraNumeroSessao();
    EXPECT_NE(call.second, first);
    EXPECT_NE(call.second, third);
    EXPECT_NE(first, third);
    for (int n : {first, call.second, third}) {
        EXPECT_GE(n, 1);
        EXPECT_LE(n, 33767);
    }
}

TEST_F(WineLifecycleTest, SecondLoadStartsFromZero) {
    TORVEX_NEED_SIM(com, "normal");
    const size_t seq_before = sim_sequence_bytes("normal").size();
    DeleteFileA("first.log");
    select_port(com);
    dll.ArquivoLog("first.log");
    const std::vector<int> first_load{dll.GeraNumeroSessao(), dll.GeraNumeroSessao(),
                                      dll.GeraNumeroSessao()};
    EXPECT_EQ(text(dll.ConsultarSAT(1)).substr(0, 13), "000001|08000|");
    ASSERT_FALSE(error_record().text.empty());
    const std::string first_log = read_file("first.log");
    ASSERT_NE(first_log.find("000001|ConsultarSAT"), std::string::npos);

    dll.unload();
    ASSERT_FALSE(Dll::in_process()) << "FreeLibrary left torvex.dll loaded";
    ASSERT_EQ(dll.load(), "");

    ErrorRecord r = error_record();
    EXPECT_EQ(r.code, 0);
    EXPECT_TRUE(r.text_area_zero) << r.text;
    // Seeded afresh: a restarted POS does not repeat the previous run's numbers.
    const std::vector<int> second_load{dll.GeraNumeroSessao(), dll.GeraNumeroSessao(),
                                       dll.GeraNumeroSessao()};
    EXPECT_NE(second_load, first_load);
    if (env("TORVEX_FAKE_SATS").empty()) {
        // No port selected, and no USB device to discover in this prefix.
        EXPECT_EQ(text(dll.ConsultarStatusOperacional(2, "")), kPortFailure);
    }
    EXPECT_EQ(read_file("first.log"), first_log) << "the log file name must be empty again";
    select_port(com);
    EXPECT_EQ(text(dll.ConsultarSAT(3)).substr(0, 13), "000003|08000|");
    std::vector<int> seq = sequence_bytes_since("normal", seq_before);
    ASSERT_GE(seq.size(), 2u);
    EXPECT_EQ(seq.front(), 0);
    EXPECT_EQ(seq.back(), 0) << "the sequence counter starts again at 0";
    DeleteFileA("first.log");
}

}  // namespace
}  // namespace torvex::e2e
