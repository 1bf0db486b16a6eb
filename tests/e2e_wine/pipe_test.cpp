// SPDX-License-Identifier: MIT
// torvex-sim.exe --pipe in the same Wine prefix as this program: the DLL opens
// \\.\pipe\NAME as its port, with no serial driver and no second adapter.
//
// run_wine_suite.sh starts the pipe simulators ("pipe", activated, and
// "pipe-hangup", whose every reply drops the client halfway);
// TORVEX_SIM_<NAME>_PATH is the pipe's path.  As a POS that never calls
// AbreSerialSAT is told it, the DLL is given the pipe by PortaSAT in the
// sattavio.ini of the current directory (or by TORVEX_PORTA), and no USB device
// is attached.
#include <windows.h>

#include <fstream>

#include "e2e/cases/serial_line_cases.h"
#include "wine_fixture.h"

namespace torvex::e2e {
namespace {

class WinePipeTest : public WineTest {
protected:
    void TearDown() override {
        DeleteFileA("sattavio.ini");
        SetEnvironmentVariableA("TORVEX_PORTA", nullptr);
        WineTest::TearDown();
    }
    // The port of every call from now on, as a developer writes it beside the POS.
    static void configure(const std::string& port) {
        std::ofstream("sattavio.ini", std::ios::binary | std::ios::trunc)
            << "[SAT]\r\nPortaSAT=" << port << "\r\n";
    }
};

const char* const kSerialLineEntries[] = {"SetCommState Error", "PurgeComm Error",
                                          "FlushFileBuffers Error", "SetCommTimeouts Error",
                                          "GetCommModemStatus() Failed!"};

// Whether an entry of the log starts with text.
bool has_entry(const std::string& log, const std::string& text) {
    for (const LogEntry& e : parse_log(log))
        if (e.text.rfind(text, 0) == 0) return true;
    return false;
}

TEST_F(WinePipeTest, ADayOverThePipe) {
    TORVEX_NEED_SIM(present, "pipe");
    const std::string path = env(sim_env_name("pipe") + "_PATH");
    configure(path);
    DeleteFileA("wine-pipe.log");
    dll.ArquivoLog("wine-pipe.log");
    day_over_a_serial_line(dll, example("venda.xml"), example("cancelamento.xml"), 901);
    const std::string log = read_file("wine-pipe.log");
    dll.ArquivoLog("");
    DeleteFileA("wine-pipe.log");
    EXPECT_TRUE(has_entry(log, path)) << "the port entry shows " << path << ":\n" << log.substr(0, 600);
    // What a pipe has not is skipped without a word.
    for (const char* entry : kSerialLineEntries)
        EXPECT_FALSE(has_entry(log, entry)) << entry << " in\n" << log.substr(0, 2000);
}

// Another client holding the pipe's one instance: the DLL waits a moment, then
// gives the port failure with the system's reason; once it is let go, the
// simulator takes the DLL as its next client.  The pipe named by TORVEX_PORTA,
// which wins over a sattavio.ini naming another.
TEST_F(WinePipeTest, ABusyPipeIsAPortFailureUntilItIsFree) {
    TORVEX_NEED_SIM(present, "pipe");
    const std::string path = env(sim_env_name("pipe") + "_PATH");
    HANDLE other = INVALID_HANDLE_VALUE;
    for (int i = 0; i < 50 && other == INVALID_HANDLE_VALUE; ++i) {
        WaitNamedPipeA(path.c_str(), 2000);
        other = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                            nullptr);
    }
    ASSERT_NE(other, INVALID_HANDLE_VALUE) << "error " << GetLastError();
    configure("\\\\.\\pipe\\zzz");
    ASSERT_TRUE(SetEnvironmentVariableA("TORVEX_PORTA", path.c_str()));
    DeleteFileA("wine-pipe-busy.log");
    dll.ArquivoLog("wine-pipe-busy.log");
    EXPECT_EQ(text(dll.ConsultarSAT(921)), kPortFailure);
    CloseHandle(other);
    EXPECT_EQ(text(dll.ConsultarSAT(922)), "000922|08000|SAT em opera\xE7\xE3o||");
    const std::string log = read_file("wine-pipe-busy.log");
    dll.ArquivoLog("");
    DeleteFileA("wine-pipe-busy.log");
    EXPECT_TRUE(has_entry(log, "Motivo: ") && log.find("(231)") != std::string::npos)
        << "ERROR_PIPE_BUSY as the reason:\n" << log;
}

// No simulator serves the pipe: the port failure at once, with the reason.
TEST_F(WinePipeTest, NoSuchPipeIsAPortFailure) {
    configure("\\\\.\\pipe\\zzz");
    DeleteFileA("wine-pipe-none.log");
    dll.ArquivoLog("wine-pipe-none.log");
    EXPECT_EQ(text(dll.ConsultarSAT(941)), kPortFailure);
    const std::string log = read_file("wine-pipe-none.log");
    dll.ArquivoLog("");
    DeleteFileA("wine-pipe-none.log");
    EXPECT_TRUE(has_entry(log, "\\\\.\\pipe\\zzz")) << log;
    EXPECT_TRUE(has_entry(log, "Motivo: ") && log.find("(2)") != std::string::npos)
        << "ERROR_FILE_NOT_FOUND as the reason:\n" << log;
}

// The simulator lets the client go halfway through each reply: a device gone.
TEST_F(WinePipeTest, AClosedPipeIsADeviceGone) {
    TORVEX_NEED_SIM(present, "pipe-hangup");
    configure(env(sim_env_name("pipe-hangup") + "_PATH"));
    DeleteFileA("wine-pipe-gone.log");
    dll.ArquivoLog("wine-pipe-gone.log");
    EXPECT_EQ(text(dll.ConsultarSAT(931)), timeout_form(931));
    const std::string log = read_file("wine-pipe-gone.log");
    dll.ArquivoLog("");
    DeleteFileA("wine-pipe-gone.log");
    EXPECT_TRUE(has_entry(log, "Dispositivo desconectado durante a comunica\xE7\xE3o")) << log;
}

}  // namespace
}  // namespace torvex::e2e
