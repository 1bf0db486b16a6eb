// SPDX-License-Identifier: MIT
// CPU per exchange of torvex.dll beside a floor: a plain program doing what every
// exchange of this design must (CreateFile, SetCommState 115200 8N1,
// SetCommTimeouts, PurgeComm, the quiet-line ReadFile that ends after 100 ms, the
// WriteFile of the 28-byte ConsultarSAT frame, the ReadFile of the reply that
// ends 50 ms after its last byte, CloseHandle), with and without its waits.
// Run by run_wine_bench.sh under Wine, against torvex-sim behind COMn.  The median
// wall time of one call is shown beside its CPU.
//
//   torvex-wine-bench.exe PORT [EXCHANGES] [SALES]
#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/sale_document.h"

namespace {

using torvex::bench::sale_document;

// Under Wine GetProcessTimes moves in 10 ms steps.  Wine runs the program on the
// host's kernel, so the host's own process CPU clock (clock_gettime with
// CLOCK_PROCESS_CPUTIME_ID, every thread, exact) is asked directly; only under
// Wine, where the system call exists.
bool under_wine() {
    // ntdll.dll is mapped into every Windows process, so the lookup needs no LoadLibrary and
    // leaves no reference to release. Wine's own ntdll adds the export wine_get_version, which
    // tells the two apart.
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

// Gives -1 when the kernel refuses the call, which cpu_us() takes as the sign to fall back. A time
// of 2 s and 500000 ns comes back as 2000500.
double host_cpu_us() {
    struct {
        long seconds, nanoseconds;  // the 32-bit host's timespec
    } ts{};
    long result = -1;
    // The call number goes in eax and its arguments in ebx and ecx; the result returns in eax, 0
    // for success. The "memory" clobber is needed because the kernel writes ts through a pointer:
    // without it the zeros from the initializer could be taken as still current.
    asm volatile("int $0x80" : "=a"(result) : "a"(265), "b"(2), "c"(&ts) : "memory");
    return result == 0 ? ts.seconds * 1e6 + ts.nanoseconds / 1e3 : -1;
}

double cpu_us() {
    // Chosen once, so that two readings being subtracted come from the same clock. The order of
    // the && matters: the raw system call is tried only after Wine has been recognized.
    static const bool host = under_wine() && host_cpu_us() >= 0;
    if (host) return host_cpu_us();
    FILETIME created, exited, kernel, user;
    GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
    auto us = [](const FILETIME& t) {
        // FILETIME counts in steps of 100 ns, so 25 steps become 2.5 us. The high half is widened
        // before the shift, which would otherwise overflow 32 bits.
        return static_cast<double>((static_cast<unsigned long long>(t.dwHighDateTime) << 32) |
                                   t.dwLowDateTime) / 10.0;
    };
    return us(kernel) + us(user);
}

unsigned long page_faults() {
    PROCESS_MEMORY_COUNTERS c{};
    c.cb = sizeof c;
    GetProcessMemoryInfo(GetCurrentProcess(), &c, sizeof c);
    return c.PageFaultCount;
}

size_t working_set_kib() {
    PROCESS_MEMORY_COUNTERS c{};
    c.cb = sizeof c;
    GetProcessMemoryInfo(GetCurrentProcess(), &c, sizeof c);
    return c.WorkingSetSize / 1024;
}

double wall_ms() {
    static LARGE_INTEGER frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f;
    }();
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return static_cast<double>(now.QuadPart) * 1e3 / static_cast<double>(frequency.QuadPart);
}

// Takes its values by copy, so sorting leaves the caller's order alone. An even count averages the
// middle two: 3, 1, 4, 2 gives 2.5.
double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

// Returns the CPU time per call in microseconds, which a later variant can pass back as floor_us;
// 0 there leaves the ratio out. The callback receives 0 for the warm-up, whose result is ignored,
// then 1 to count. The count is a divisor, so it must be at least 1.
template <typename Call>
double measure(const char* name, int count, Call call, double floor_us) {
    call(0);  // warm
    const unsigned long faults = page_faults();
    std::vector<double> walls;
    const double before = cpu_us();
    for (int i = 1; i <= count; ++i) {
        const double started = wall_ms();
        if (!call(i)) {
            std::printf("%s: call %d failed\n", name, i);
            // An average that included a failed call would mean nothing, so the whole program ends
            // here.
            std::exit(1);
        }
        walls.push_back(wall_ms() - started);
    }
    // The CPU clock is read before the sorting and printing below, which keeps their cost out of
    // the figure.
    const double per_call = (cpu_us() - before) / count;
    std::printf("%-44s %9.1f us  %7.1f faults  %8.2f ms wall (median)", name, per_call,
                static_cast<double>(page_faults() - faults) / count, median(walls));
    if (floor_us > 0) std::printf("  %5.2fx floor", per_call / floor_us);
    std::printf("\n");
    std::fflush(stdout);
    return per_call;
}

// Layout: eight header bytes, the text, one checksum byte. Session 7 gives "000007|ConsultarSAT",
// 19 characters, so f[4] is 19 and the frame is 8 + 19 + 1 = 28 bytes.
std::vector<unsigned char> request_frame(int session) {
    char text[32];
    const size_t n = static_cast<size_t>(std::snprintf(text, sizeof text, "%06d|ConsultarSAT", session));
    std::vector<unsigned char> f(8 + n + 1, 0);
    f[0] = 1;
    f[1] = static_cast<unsigned char>(session);
    f[4] = static_cast<unsigned char>(n);
    std::memcpy(&f[8], text, n);
    unsigned sum = 0;
    // The sum starts at index 1, leaving the first byte out, and its low eight bits are kept.
    for (size_t i = 1; i < 8 + n; ++i) sum += f[i];
    f[8 + n] = static_cast<unsigned char>(sum);
    return f;
}

bool floor_exchange(const char* device, int session, bool waits) {
    // Share mode 0 makes the open exclusive: the handle has to be closed before the port can be
    // opened again.
    HANDLE h = CreateFileA(device, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    // Reads the current settings first, so that the DCB fields not assigned below keep their
    // values.
    GetCommState(h, &dcb);
    dcb.BaudRate = CBR_115200;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    SetCommState(h, &dcb);
    COMMTIMEOUTS t{};
    t.ReadIntervalTimeout = 50;
    // With waits, this limit ends the quiet-line read after 100 ms of silence. The reply read runs
    // under the same limits, but normally ends sooner, 50 ms after its last byte.
    t.ReadTotalTimeoutConstant = waits ? 100 : 2000;
    t.WriteTotalTimeoutConstant = 500;
    if (!waits) t.ReadIntervalTimeout = 0;  // exact-length reads return as soon as they are whole
    SetCommTimeouts(h, &t);
    // Drops input left from before, which would otherwise be taken for the start of the reply.
    PurgeComm(h, PURGE_RXCLEAR);
    unsigned char buffer[4096];
    DWORD n = 0;
    if (waits) ReadFile(h, buffer, sizeof buffer, &n, nullptr);
    std::vector<unsigned char> frame = request_frame(session);
    bool ok = WriteFile(h, frame.data(), static_cast<DWORD>(frame.size()), &n, nullptr) &&
              n == frame.size();
    size_t got = 0;
    if (waits) {
        // 14 bytes is the smallest reply: 13 up to the end of the length field, then the checksum.
        ok = ok && ReadFile(h, buffer, sizeof buffer, &n, nullptr) && n >= 14;
    } else {
        ok = ok && ReadFile(h, buffer, 13, &n, nullptr) && n == 13;
        // The payload length is little-endian from byte 9, and the checksum adds one: bytes 0x2C
        // 0x01 mean 300, so 301 are still to come. After a failure the rest is 0 and the && below
        // skips the read.
        size_t rest = ok ? 1 + (buffer[9] | buffer[10] << 8) : 0;
        ok = ok && ReadFile(h, buffer + 13, static_cast<DWORD>(rest), &n, nullptr) && n == rest;
        got = 13 + rest;
    }
    (void)got;
    CloseHandle(h);
    return ok;
}

void* export_of(HMODULE lib, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(lib, name));
}

// For session 7 and code "08000" the text must begin "000007|08000|". Matching the session ties
// the answer to this very call; a null text counts as a failure.
bool starts_with_session(const char* text, int session, const char* code) {
    char head[32];
    std::snprintf(head, sizeof head, "%06d|%s|", session, code);
    return text && std::strncmp(text, head, std::strlen(head)) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::printf("usage: torvex-wine-bench.exe PORT [EXCHANGES] [SALES]\n");
        return 2;
    }
    const int port = std::atoi(argv[1]);
    const int exchanges = argc > 2 ? std::atoi(argv[2]) : 40;
    const int sales = argc > 3 ? std::atoi(argv[3]) : 10;
    char device[32];
    std::snprintf(device, sizeof device, "\\\\.\\COM%d", port);

    std::printf("%d exchanges a variant, CPU per call (%s)\n", exchanges,
                under_wine() ? "the host's process CPU clock, every thread" : "GetProcessTimes");
    const double floor_us = measure("floor, with the two waits", exchanges,
                                    [&](int i) { return floor_exchange(device, i, true); }, 0);
    measure("floor, without the waits", exchanges,
            [&](int i) { return floor_exchange(device, i, false); }, 0);

    // The system DLLs that torvex.dll imports, loaded first, so that the figure
    // after it is the library's own.
    const size_t bare_process = working_set_kib();
    // The handles are not kept, so these DLLs stay mapped when torvex.dll asks for them.
    for (const char* system_dll : {"setupapi.dll", "cfgmgr32.dll", "advapi32.dll", "msvcrt.dll"})
        LoadLibraryA(system_dll);
    const size_t bare = working_set_kib();
    std::printf("working set: %u KiB bare, %u KiB with the system DLLs torvex.dll imports\n",
                static_cast<unsigned>(bare_process), static_cast<unsigned>(bare));
    HMODULE lib = LoadLibraryA("torvex.dll");
    if (!lib) {
        std::printf("torvex.dll not loaded (%lu)\n", GetLastError());
        return 1;
    }
    std::printf("working set: %u KiB before loading, %u KiB loaded and idle (+%d KiB)\n",
                static_cast<unsigned>(bare), static_cast<unsigned>(working_set_kib()),
                static_cast<int>(working_set_kib()) - static_cast<int>(bare));
    using OpenPort = int(__stdcall*)(int, int, int, int, int);
    using Consult = char*(__stdcall*)(int);
    using Sell = char*(__stdcall*)(int, const char*, const char*);
    // The __stdcall in these types must match the exports: in 32-bit code the callee pops the
    // arguments, and a mismatch would unbalance the stack.
    auto open_port = reinterpret_cast<OpenPort>(export_of(lib, "AbreSerialSAT"));
    auto consult = reinterpret_cast<Consult>(export_of(lib, "ConsultarSAT"));
    auto sell = reinterpret_cast<Sell>(export_of(lib, "EnviarDadosVenda"));
    if (!open_port || !consult || !sell) {
        std::printf("exports not found\n");
        return 1;
    }
    open_port(port, 0, 0, 0, 0);
    measure("ConsultarSAT, torvex.dll", exchanges,
            [&](int i) { return starts_with_session(consult(i), i, "08000"); }, floor_us);
    // The same two taking turns, so that both see the same state of the machine.
    double floor_total = 0, library_total = 0;
    for (int i = 1; i <= exchanges; ++i) {
        const double t0 = cpu_us();
        const bool floor_ok = floor_exchange(device, 5000 + i, true);
        // One reading closes the floor's interval and opens the library's, so nothing between the
        // two goes uncounted.
        const double t1 = cpu_us();
        const bool library_ok = starts_with_session(consult(6000 + i), 6000 + i, "08000");
        library_total += cpu_us() - t1;
        floor_total += t1 - t0;
        if (!floor_ok || !library_ok) {
            std::printf("taking turns: call %d failed\n", i);
            return 1;
        }
    }
    std::printf("taking turns: floor %.1f us, ConsultarSAT %.1f us, %.2fx floor\n",
                floor_total / exchanges, library_total / exchanges, library_total / floor_total);
    for (size_t size : {size_t{10 * 1024}, size_t{1 << 20}}) {
        // Built once per size, outside the measured call, so that composing the XML is not charged
        // to the library.
        const std::string sale = sale_document(size);
        char name[64];
        std::snprintf(name, sizeof name, "EnviarDadosVenda %u KB, torvex.dll",
                      static_cast<unsigned>(size / 1024));
        // No sale floor is measured here, hence the 0 at the end and no ratio in the printed line.
        measure(name, sales, [&](int i) {
            return starts_with_session(sell(1000 + i, "12345678", sale.c_str()), 1000 + i, "06000");
        }, 0);
    }
    FreeLibrary(lib);
    return 0;
}
