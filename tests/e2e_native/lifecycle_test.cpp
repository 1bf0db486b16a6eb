// Loading and unloading libtorvex.so for real: dlclose unmaps it, and a library
// loaded again starts from zero.
#include <algorithm>
#include <thread>
#include <vector>

#include "e2e_fixture.h"

namespace torvex::e2e {
namespace {

using LifecycleTest = E2eTest;

TEST_F(LifecycleTest, UnloadWithNothingCalledUnmaps) {
    ASSERT_TRUE(LoadedLibrary::mapped());
    lib.unload();
    EXPECT_FALSE(LoadedLibrary::mapped()) << "dlclose left libtorvex.so mapped";
    ASSERT_EQ(lib.load(), "");
    lib.unload();
    EXPECT_FALSE(LoadedLibrary::mapped());
}

TEST_F(LifecycleTest, ReloadStartsFromZero) {
    ASSERT_NO_FATAL_FAILURE(start_sim(5));
    select_port(5);
    lib.ArquivoLog("first.log");
    const std::vector<int> first_load{lib.GeraNumeroSessao(), lib.GeraNumeroSessao(),
                                      lib.GeraNumeroSessao()};
    EXPECT_EQ(text(lib.ConsultarSAT(1)), "000001|08000|SAT em opera\xE7\xE3o||");
    EXPECT_EQ(text(lib.ConsultarSAT(2)).substr(0, 12), "000002|08000");
    ASSERT_FALSE(error_record().text.empty());  // ConsultarSAT left its reply there
    const std::string first_log = read_file("first.log");
    ASSERT_NE(first_log.find("000002|ConsultarSAT"), std::string::npos);

    lib.unload();
    ASSERT_FALSE(LoadedLibrary::mapped()) << "dlclose left libtorvex.so mapped";
    ASSERT_EQ(lib.load(), "");

    ErrorRecord r = error_record();
    EXPECT_EQ(r.code, 0);
    EXPECT_TRUE(r.text_area_zero) << r.text;
    // No port selected any more (and nothing to discover here), logging off.
    EXPECT_EQ(text(lib.ConsultarStatusOperacional(3, "")), kPortFailure);
    EXPECT_EQ(read_file("first.log"), first_log);
    // The session numbers are seeded afresh: a restarted POS does not repeat the
    // previous run's numbers.
    const std::vector<int> second_load{lib.GeraNumeroSessao(), lib.GeraNumeroSessao(),
                                       lib.GeraNumeroSessao()};
    EXPECT_NE(second_load, first_load);
    // The sequence counter is back at 0.
    select_port(5);
    EXPECT_EQ(text(lib.ConsultarSAT(4)).substr(0, 12), "000004|08000");
    EXPECT_EQ(sim(5).sequence_bytes(), (std::vector<int>{0, 1, 0}));
}

// Each thread draws from its own seeded state; the process-wide ring keeps every
// thread's numbers apart from the last hundred handed out.
TEST_F(LifecycleTest, SessionNumbersPerThreadShareOneRing) {
    std::vector<int> numbers(4, -1);
    numbers[0] = lib.GeraNumeroSessao();
    std::thread([&] { numbers[1] = lib.GeraNumeroSessao(); }).join();
    std::thread([&] { numbers[2] = lib.GeraNumeroSessao(); }).join();
    numbers[3] = lib.GeraNumeroSessao();
    std::vector<int> sorted = numbers;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::unique(sorted.begin(), sorted.end()), sorted.end());
    for (int n : numbers) {
        EXPECT_GE(n, 1);
        EXPECT_LE(n, 33767);
    }
}

TEST_F(LifecycleTest, UnloadRightAfterAnExchangeLeavesTheDeviceUsable) {
    ASSERT_NO_FATAL_FAILURE(start_sim(5));
    for (int round = 0; round < 3; ++round) {
        select_port(5);
        EXPECT_EQ(text(lib.ConsultarSAT(10 + round)).substr(0, 12),
                  session_text(10 + round) + "|08000");
        lib.unload();
        ASSERT_FALSE(LoadedLibrary::mapped());
        ASSERT_EQ(lib.load(), "");
    }
    EXPECT_EQ(sim(5).sequence_bytes(), (std::vector<int>{0, 0, 0}));
}

}  // namespace
}  // namespace torvex::e2e
