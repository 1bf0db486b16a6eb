// SPDX-License-Identifier: MIT
// Loading and unloading libtorvex.so for real: dlclose unmaps it, and a library
// loaded again starts from zero.  The cases are in e2e/cases/lifecycle_cases.h, shared
// with the Windows program.
#include <thread>

#include "e2e_fixture.h"
#include "e2e/cases/lifecycle_cases.h"

namespace torvex::e2e {
namespace {

using LifecycleTest = E2eTest;

TEST_F(LifecycleTest, UnloadWithNothingCalledUnmaps) {
    unload_with_nothing_called(lib, &LoadedLibrary::mapped);
}

TEST_F(LifecycleTest, ReloadStartsFromZero) {
    ASSERT_NO_FATAL_FAILURE(start_sim(5));
    // TORVEX_SYSFS_ROOT is not set: the machine's own sysfs, with no SAT on it.
    reload_starts_from_zero(lib, view(5), &LoadedLibrary::mapped, true);
}

TEST_F(LifecycleTest, SessionNumbersPerThreadShareOneRing) {
    session_numbers_per_thread_share_one_ring(
        lib, [](const std::function<void()>& body) { std::thread(body).join(); });
}

TEST_F(LifecycleTest, UnloadRightAfterAnExchangeLeavesTheDeviceUsable) {
    ASSERT_NO_FATAL_FAILURE(start_sim(5));
    unload_right_after_an_exchange(lib, view(5), &LoadedLibrary::mapped);
}

}  // namespace
}  // namespace torvex::e2e
