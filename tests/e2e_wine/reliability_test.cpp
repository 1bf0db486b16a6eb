// SPDX-License-Identifier: MIT
// A busy POS and a hostile device under Wine: threads calling torvex.dll at once,
// two processes' session numbers, late replies and a device that never finishes.
// The cases are in tests/e2e/cases/reliability_cases.h, shared with the native program.
#include <windows.h>

#include <string>
#include <vector>

#include "e2e/cases/reliability_cases.h"
#include "wine_fixture.h"

namespace torvex::e2e {
namespace {

using WineReliabilityTest = WineTest;

// One thread's arguments and its result. The pointers are borrowed from the test body, so dll and
// sale must outlive the thread; wrong is written by the thread and may be read only after the wait
// on it.
struct BusyCaller {
    Dll* dll;
    int caller;
    const std::string* sale;
    std::string wrong;
};

DWORD WINAPI run_busy_caller(LPVOID into) {
    auto* c = static_cast<BusyCaller*>(into);
    // The outcome travels back as text, and the test body compares it with the empty string once
    // the thread has ended.
    c->wrong = busy_caller(*c->dll, c->caller, 40, *c->sale);
    return 0;
}

TEST_F(WineReliabilityTest, FourThreadsAtOnceKeepTheirOwnSessionsAndLeaveThePortFree) {
    TORVEX_NEED_SIM(com, "busy");
    select_port(com);
    const std::string sale = example("venda.xml");
    ASSERT_FALSE(sale.empty());
    std::vector<BusyCaller> callers;
    // Fill the vector completely before starting a thread: push_back can move the elements, and a
    // running thread holds the address of its own.
    for (int t = 0; t < 4; ++t) callers.push_back({&dll, t, &sale, ""});
    std::vector<HANDLE> threads;
    for (BusyCaller& c : callers) threads.push_back(CreateThread(nullptr, 0, run_busy_caller, &c, 0, nullptr));
    for (HANDLE t : threads) {
        ASSERT_NE(t, nullptr);
        WaitForSingleObject(t, INFINITE);
        CloseHandle(t);
    }
    for (const BusyCaller& c : callers) EXPECT_EQ(c.wrong, "");
    // No handle left open: the port (opened without sharing) opens again.
    HANDLE port = CreateFileA(("\\\\.\\COM" + std::to_string(com)).c_str(),
                              GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    // Share mode 0 makes this open fail while another handle to the port exists, so success shows
    // that the calls above left none.
    EXPECT_NE(port, INVALID_HANDLE_VALUE) << GetLastError();
    if (port != INVALID_HANDLE_VALUE) CloseHandle(port);
    // Session 4242 is padded to six digits, so "004242|" and "08000|" make the 13 characters
    // compared.
    EXPECT_EQ(text(dll.ConsultarSAT(4242)).substr(0, 13), "004242|08000|");
}

// This program started again with --draw-sessions: three numbers of a fresh load.
std::string numbers_of_another_process() {
    char self[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, self, MAX_PATH);
    std::string command = std::string("\"") + self + "\" --draw-sessions --dll=" + dll_path();
    // TRUE makes both pipe ends inheritable; the read end is then taken back, so the child gets
    // only the end it writes to.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE read_end = nullptr, write_end = nullptr;
    if (!CreatePipe(&read_end, &write_end, &inherit, 0)) return "no pipe";
    SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = write_end;
    startup.hStdError = write_end;
    PROCESS_INFORMATION process{};
    // CreateProcessA takes a non-const command line, hence a writable copy with its own
    // terminator.
    std::vector<char> line(command.begin(), command.end());
    line.push_back('\0');
    BOOL started = CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                  nullptr, &startup, &process);
    // The child has its own copy by now. With this one still open, ReadFile would never see the
    // end of the pipe and the loop below would hang.
    CloseHandle(write_end);
    std::string out;
    if (started) {
        // Drain the pipe before waiting for the process: a child blocked on a full pipe would not
        // exit.
        char buffer[256];
        DWORD n = 0;
        while (ReadFile(read_end, buffer, sizeof buffer, &n, nullptr) && n > 0) out.append(buffer, n);
        WaitForSingleObject(process.hProcess, 30000);
        CloseHandle(process.hProcess);
        CloseHandle(process.hThread);
    }
    CloseHandle(read_end);
    return out;
}

// The whole "sessions a b c" line is compared, so one differing number of the three is enough. The
// prefix check keeps a failed first start from passing as a difference.
TEST_F(WineReliabilityTest, TwoProcessesDrawDifferentSessionNumbers) {
    const std::string first = numbers_of_another_process();
    const std::string second = numbers_of_another_process();
    ASSERT_NE(first.find("sessions "), std::string::npos) << first;
    EXPECT_NE(first, second);
}

// The old log is deleted before ArquivoLog names it, so text from an earlier run cannot satisfy
// the case.
TEST_F(WineReliabilityTest, ALateReplyIsSetAsideAndTheNextCommandGetsItsOwn) {
    TORVEX_NEED_SIM(com, "late");
    select_port(com);
    DeleteFileA("late.log");
    dll.ArquivoLog("late.log");
    expect_late_consultar_set_aside(dll, "late.log");
}

TEST_F(WineReliabilityTest, ALateSaleIsSetAsideAndTheNextSaleGetsItsOwnDocument) {
    TORVEX_NEED_SIM(com, "late-sale");
    select_port(com);
    DeleteFileA("late-sale.log");
    dll.ArquivoLog("late-sale.log");
    expect_late_sale_set_aside(dll, example("venda.xml"), "late-sale.log");
}

// The simulators outlive each test, so this case has one of its own, apart from "late-sale".
TEST_F(WineReliabilityTest, TheLookupAfterALateSaleGetsItsOwnAnswer) {
    TORVEX_NEED_SIM(com, "late-lookup");
    select_port(com);
    DeleteFileA("late-lookup.log");
    dll.ArquivoLog("late-lookup.log");
    expect_lookup_after_late_sale(dll, example("venda.xml"), "late-lookup.log");
}

TEST_F(WineReliabilityTest, AChatteringDeviceEndsTheCallWithinTheBound) {
    TORVEX_NEED_SIM(com, "chatter");
    select_port(com);
    DeleteFileA("chatter.log");
    dll.ArquivoLog("chatter.log");
    expect_chatter_cut_off(dll, 20000, "chatter.log");
}

}  // namespace
}  // namespace torvex::e2e
