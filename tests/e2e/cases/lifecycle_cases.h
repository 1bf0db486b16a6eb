// SPDX-License-Identifier: MIT
// Loading and unloading the real library, written once for both end-to-end
// programs: the native one (dlopen/dlclose of libtorvex.so) and the Windows one
// (LoadLibraryA/FreeLibrary of torvex.dll under Wine).  Lib is either program's
// loaded library: both have load(), unload() and a member per export, named
// after it.  mapped() tells whether the library is in the process at all.
// Portable: no POSIX or Windows header.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "e2e/e2e_common.h"

namespace torvex::e2e {

using IsMapped = bool (*)();

// Unloading a library nothing was called on lets it go, and so does the next load's.
template <typename Lib>
void unload_with_nothing_called(Lib& lib, IsMapped mapped) {
    ASSERT_TRUE(mapped());
    lib.unload();
    EXPECT_FALSE(mapped()) << "unloading left the library in the process";
    ASSERT_EQ(lib.load(), "");
    lib.unload();
    EXPECT_FALSE(mapped());
}

// Each thread draws from its own seeded state; the process-wide ring keeps every
// thread's numbers apart from the last hundred handed out.  run_in_thread runs
// its argument on a thread of its own and waits for it.
template <typename Lib>
void session_numbers_per_thread_share_one_ring(
    Lib& lib, const std::function<void(const std::function<void()>&)>& run_in_thread) {
    std::vector<int> numbers(4, -1);
    numbers[0] = lib.GeraNumeroSessao();
    run_in_thread([&] { numbers[1] = lib.GeraNumeroSessao(); });
    run_in_thread([&] { numbers[2] = lib.GeraNumeroSessao(); });
    numbers[3] = lib.GeraNumeroSessao();
    std::vector<int> sorted = numbers;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::unique(sorted.begin(), sorted.end()), sorted.end());
    for (int n : numbers) {
        EXPECT_GE(n, 1);
        EXPECT_LE(n, 33767);
    }
}

// A library loaded again starts from zero: no record, no port, logging off,
// session numbers seeded afresh, the sequence counter at 0.  nothing_to_discover:
// no SAT is attached, so a command with no port chosen fails to open one.
template <typename Lib>
void reload_starts_from_zero(Lib& lib, const SimView& sim, IsMapped mapped,
                             bool nothing_to_discover) {
    std::remove("first.log");
    EXPECT_EQ(lib.AbreSerialSAT(sim.com, 0, 0, 0, 0), 0);
    lib.ArquivoLog("first.log");
    const std::vector<int> first_load{lib.GeraNumeroSessao(), lib.GeraNumeroSessao(),
                                      lib.GeraNumeroSessao()};
    EXPECT_EQ(text(lib.ConsultarSAT(1)), "000001|08000|SAT em opera\xE7\xE3o||");
    EXPECT_EQ(text(lib.ConsultarSAT(2)).substr(0, 13), "000002|08000|");
    ASSERT_FALSE(read_error_record(lib.CodigoErro).text.empty());  // ConsultarSAT left its reply there
    const std::string first_log = read_file("first.log");
    ASSERT_NE(first_log.find("000001|ConsultarSAT"), std::string::npos);
    ASSERT_NE(first_log.find("000002|ConsultarSAT"), std::string::npos);

    lib.unload();
    ASSERT_FALSE(mapped()) << "unloading left the library in the process";
    ASSERT_EQ(lib.load(), "");

    ErrorRecord r = read_error_record(lib.CodigoErro);
    EXPECT_EQ(r.code, 0);
    EXPECT_TRUE(r.text_area_zero) << r.text;
    // No port selected any more, logging off.
    if (nothing_to_discover) {
        EXPECT_EQ(text(lib.ConsultarStatusOperacional(3, "")), kPortFailure);
    }
    EXPECT_EQ(read_file("first.log"), first_log) << "the log file name must be empty again";
    // The session numbers are seeded afresh: a restarted POS does not repeat the
    // previous run's numbers.
    const std::vector<int> second_load{lib.GeraNumeroSessao(), lib.GeraNumeroSessao(),
                                       lib.GeraNumeroSessao()};
    EXPECT_NE(second_load, first_load);
    EXPECT_EQ(lib.AbreSerialSAT(sim.com, 0, 0, 0, 0), 0);
    EXPECT_EQ(text(lib.ConsultarSAT(4)).substr(0, 13), "000004|08000|");
    EXPECT_EQ(sim.sequence_bytes(), (std::vector<int>{0, 1, 0}))
        << "the sequence counter starts again at 0";
    std::remove("first.log");
}

// Unloading right after an exchange leaves the device usable for the next load.
template <typename Lib>
void unload_right_after_an_exchange(Lib& lib, const SimView& sim, IsMapped mapped) {
    for (int round = 0; round < 3; ++round) {
        EXPECT_EQ(lib.AbreSerialSAT(sim.com, 0, 0, 0, 0), 0);
        EXPECT_EQ(text(lib.ConsultarSAT(10 + round)).substr(0, 12),
                  session_text(10 + round) + "|08000");
        lib.unload();
        ASSERT_FALSE(mapped());
        ASSERT_EQ(lib.load(), "");
    }
    EXPECT_EQ(sim.sequence_bytes(), (std::vector<int>{0, 0, 0}));
}

}  // namespace torvex::e2e
