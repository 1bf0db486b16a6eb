// SPDX-License-Identifier: MIT
// Fixture of the Windows end-to-end tests: the real torvex.dll loaded with
// LoadLibraryA, its exports resolved by name, and the simulators that
// run_wine_suite.sh started behind COM ports of the Wine prefix.
//
//   TEST_F(WineTest, Something) {
//       TORVEX_NEED_SIM(com, "normal");           // skips when that simulator is absent
//       dll.AbreSerialSAT(com, 0, 0, 0, 0);
//       EXPECT_EQ(text(dll.ConsultarSAT(123)), "000123|08000|SAT em opera\xE7\xE3o||");
//   }
//
// A simulator named NAME in the driver's table is announced to this program by
// the environment: TORVEX_SIM_<NAME> (its COM number), TORVEX_SIM_<NAME>_TRACE and
// TORVEX_SIM_<NAME>_REQUESTS (Windows paths of its trace and request record).
// The simulators live for the whole run, so compare their records from a count
// taken before the test's own calls (requests_since, sequence_bytes_since).
// The current directory is a scratch folder of the driver: use it for log files.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/e2e_common.h"
#include "torvex.h"

namespace torvex::e2e {

// The DLL's path: set by main() from --dll=PATH, or torvex.dll beside the program.
std::string& dll_path();

inline bool file_exists(const std::string& path) {
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

inline std::string folder_of(const std::string& path) {
    size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

inline std::string program_folder() {
    char self[MAX_PATH] = {};
    DWORD n = GetModuleFileNameA(nullptr, self, MAX_PATH);
    return folder_of(std::string(self, n));
}

// The sample documents, copied beside the program by the driver.
inline std::string example(const char* name) { return read_file(program_folder() + name); }

// ---------------------------------------------------------------- simulators

inline std::string env(const std::string& name) {
    const char* v = std::getenv(name.c_str());
    return v ? v : "";
}

inline std::string sim_env_name(const char* sim) {
    std::string name = "TORVEX_SIM_";
    for (const char* p = sim; *p; ++p)
        name += *p == '-' ? '_' : static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
    return name;
}

// The COM number of the named simulator, 0 when the driver did not start it.
inline int sim_port(const char* sim) { return std::atoi(env(sim_env_name(sim)).c_str()); }

#define TORVEX_NEED_SIM(var, name)                                                           \
    const int var = ::torvex::e2e::sim_port(name);                                          \
    if (var == 0) GTEST_SKIP() << "no simulator \"" << name << "\" (run through run_wine_suite.sh)"

// The request payloads the named simulator received so far, one per line.
inline std::vector<std::string> sim_requests(const char* sim) {
    return lines_of(read_file(env(sim_env_name(sim) + "_REQUESTS")));
}

inline std::vector<std::string> requests_since(const char* sim, size_t count) {
    std::vector<std::string> all = sim_requests(sim);
    return count < all.size() ? std::vector<std::string>(all.begin() + count, all.end())
                              : std::vector<std::string>();
}

// The sequence bytes of the requests received so far, from the trace's "seq N".
inline std::vector<int> sim_sequence_bytes(const char* sim) {
    return sequence_bytes_in_trace(read_file(env(sim_env_name(sim) + "_TRACE")));
}

inline std::vector<int> sequence_bytes_since(const char* sim, size_t count) {
    std::vector<int> all = sim_sequence_bytes(sim);
    return count < all.size() ? std::vector<int>(all.begin() + count, all.end())
                              : std::vector<int>();
}

// The named simulator as a shared case sees it: what it receives from now on.
inline SimView sim_view(const char* sim) {
    const size_t requests = sim_requests(sim).size();
    const size_t sequence_bytes = sim_sequence_bytes(sim).size();
    return {sim_port(sim), [sim, requests] { return requests_since(sim, requests); },
            [sim, sequence_bytes] { return sequence_bytes_since(sim, sequence_bytes); }};
}

// var: the named simulator's SimView; skips the test when it is absent.
#define TORVEX_NEED_SIM_VIEW(var, name) \
    TORVEX_NEED_SIM(var##_com, name);   \
    const ::torvex::e2e::SimView var = ::torvex::e2e::sim_view(name)

// ---------------------------------------------------------------- the DLL

#define TORVEX_WINE_EXPORTS(X)                                                                   \
    X(AbreSerialSAT, 1) X(ConsultarSAT, 2) X(AssociarAssinatura, 3) X(AtivarSAT, 4)              \
    X(AtualizarSoftwareSAT, 5) X(BloquearSAT, 6) X(CancelarUltimaVenda, 7)                       \
    X(ComunicarCertificadoICPBRASIL, 8) X(ConfigurarInterfaceDeRede, 9)                          \
    X(ConsultarNumeroSessao, 10) X(ConsultarStatusOperacional, 11) X(DesbloquearSAT, 12)         \
    X(EnviarDadosVenda, 13) X(ExtrairLogs, 14) X(GetPortaSAT, 15) X(TesteFimAFim, 16)            \
    X(TrocarCodigoDeAtivacao, 17) X(CodigoErro, 18) X(CloseSerial, 19) X(GeraNumeroSessao, 20)   \
    X(ConfiguraTimeout, 21) X(ArquivoLog, 22) X(Base64ToAscii, 23) X(GetMapaPortasSAT, 24)      \
    X(ConsultarUltimaSessaoFiscal, 25)

// torvex.dll loaded with LoadLibraryA; each export as a member of its own name,
// typed from the header (so called with __stdcall).
class Dll {
public:
    Dll() = default;
    ~Dll() { unload(); }
    Dll(const Dll&) = delete;
    Dll& operator=(const Dll&) = delete;

#define TORVEX_WINE_MEMBER(name, ordinal) decltype(&::name) name = nullptr;
    TORVEX_WINE_EXPORTS(TORVEX_WINE_MEMBER)
#undef TORVEX_WINE_MEMBER

    // Empty text on success, otherwise what went wrong.
    std::string load() {
        unload();
        module_ = LoadLibraryA(dll_path().c_str());
        if (!module_) return "LoadLibraryA(" + dll_path() + ") failed, error " +
                             std::to_string(GetLastError());
        std::string missing;
#define TORVEX_WINE_RESOLVE(name, ordinal)                                              \
    name = reinterpret_cast<decltype(&::name)>(                                         \
        reinterpret_cast<void*>(GetProcAddress(module_, #name)));                       \
    if (!name) missing += " " #name;
        TORVEX_WINE_EXPORTS(TORVEX_WINE_RESOLVE)
#undef TORVEX_WINE_RESOLVE
        if (!missing.empty()) {
            unload();
            return "exports not found:" + missing;
        }
        return "";
    }

    void unload() {
        if (!module_) return;
        FreeLibrary(module_);
        module_ = nullptr;
#define TORVEX_WINE_CLEAR(name, ordinal) name = nullptr;
        TORVEX_WINE_EXPORTS(TORVEX_WINE_CLEAR)
#undef TORVEX_WINE_CLEAR
    }

    HMODULE module() const { return module_; }
    // Whether torvex.dll is in the process at all.
    static bool in_process() { return GetModuleHandleA("torvex.dll") != nullptr; }

private:
    HMODULE module_ = nullptr;
};

// ---------------------------------------------------------------- the fixture

class WineTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(Dll::in_process()) << "torvex.dll still loaded from an earlier test";
        ASSERT_EQ(dll.load(), "");
    }
    void TearDown() override {
        dll.unload();
        EXPECT_FALSE(Dll::in_process()) << "FreeLibrary left torvex.dll loaded";
    }

    void select_port(int com) { EXPECT_EQ(dll.AbreSerialSAT(com, 0, 0, 0, 0), 0); }

    ErrorRecord error_record() { return read_error_record(dll.CodigoErro); }

    Dll dll;
};

}  // namespace torvex::e2e
