// SPDX-License-Identifier: MIT
// LoadLibraryA and FreeLibrary of the real torvex.dll: FreeLibrary releases it,
// and a DLL loaded again starts from zero.  The cases are in e2e/cases/lifecycle_cases.h,
// shared with the native program.
#include <windows.h>

#include <functional>

#include "e2e/cases/lifecycle_cases.h"
#include "wine_fixture.h"

namespace torvex::e2e {
namespace {

// MinGW's win32 threads have no std::thread: CreateThread, then wait.
DWORD WINAPI run_body(LPVOID body) {
    (*static_cast<const std::function<void()>*>(body))();
    return 0;
}

void run_in_thread(const std::function<void()>& body) {
    HANDLE thread = CreateThread(nullptr, 0, run_body, const_cast<std::function<void()>*>(&body), 0,
                                 nullptr);
    ASSERT_NE(thread, nullptr);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
}

using WineLifecycleTest = WineTest;

TEST_F(WineLifecycleTest, FreeLibraryWithNothingCalled) {
    unload_with_nothing_called(dll, &Dll::in_process);
}

TEST_F(WineLifecycleTest, SessionNumbersPerThreadShareOneRing) {
    session_numbers_per_thread_share_one_ring(dll, run_in_thread);
}

TEST_F(WineLifecycleTest, SecondLoadStartsFromZero) {
    TORVEX_NEED_SIM_VIEW(normal, "normal");
    // A run with fake USB devices may find a SAT when no port is chosen.
    reload_starts_from_zero(dll, normal, &Dll::in_process,
                            env("TORVEX_FAKE_SATS").empty());
}

TEST_F(WineLifecycleTest, FreeLibraryRightAfterAnExchangeLeavesTheDeviceUsable) {
    TORVEX_NEED_SIM_VIEW(normal, "normal");
    unload_right_after_an_exchange(dll, normal, &Dll::in_process);
}

}  // namespace
}  // namespace torvex::e2e
