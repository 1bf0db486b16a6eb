// SPDX-License-Identifier: MIT
// The Windows end-to-end program: torvex-wine-tests.exe [--dll=PATH] [gtest flags].
// Without --dll it loads the torvex.dll that stands beside it.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "wine_fixture.h"

namespace torvex::e2e {

std::string& dll_path() {
    static std::string path;
    return path;
}

}  // namespace torvex::e2e

namespace {

// --draw-sessions: the first three session numbers of a fresh load, for a test
// that compares two processes.
int draw_sessions(const std::string& path) {
    HMODULE dll = LoadLibraryA(path.c_str());
    auto draw = dll ? reinterpret_cast<decltype(&::GeraNumeroSessao)>(
                          reinterpret_cast<void*>(GetProcAddress(dll, "GeraNumeroSessao")))
                    : nullptr;
    if (!draw) return 1;
    int a = draw(), b = draw(), c = draw();
    std::printf("sessions %d %d %d\n", a, b, c);
    FreeLibrary(dll);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    std::string& path = torvex::e2e::dll_path();
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--dll=", 6) == 0) path = argv[i] + 6;
    if (path.empty()) {
        char self[MAX_PATH] = {};
        DWORD n = GetModuleFileNameA(nullptr, self, MAX_PATH);
        std::string dir(self, n);
        size_t slash = dir.find_last_of("\\/");
        path = (slash == std::string::npos ? std::string() : dir.substr(0, slash + 1)) + "torvex.dll";
    }
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--draw-sessions") == 0) return draw_sessions(path);
    std::printf("torvex.dll under test: %s\n", path.c_str());
    return RUN_ALL_TESTS();
}
