// SPDX-License-Identifier: MIT
// Wall time of libtorvex.so calls against torvex-sim when the host or the device
// misbehaves: a host taking 1,000 signals a second, stray bytes before the
// reply, damaged replies, a line that drops mid-reply.  Each case runs in a
// child process of its own with a cap, so a library that hangs is reported as
// such instead of hanging the run.
//
//   torvex-fault-timing [--library PATH] [--sim PATH] [--calls N (100)] [--cap SECONDS (40)]
//
// --library takes any build of the library, so that two can be compared on the
// same simulator.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/sale_document.h"
#include "pty/sim_process.h"

namespace {

// Runs each case as a simulator started with one fault and a forked child that loads the library
// and makes the calls. main sets the paths, the device directory and the environment before the
// first fork, so children inherit them. capped passes the child a buffer for one line of result,
// reads that line back through a pipe and prints it, or kills the child at its cap. Each start_sim
// is paired with a stop, which removes the link before the next simulator starts.
constexpr int kPort = 7;
constexpr char kCode[] = "12345678";

using Call = const char* (*)(void* lib, int session);

std::string library_path = TORVEX_LIBRARY_PATH;
std::string sim_path = TORVEX_SIM_PATH;
std::string device_dir;

// Does nothing, but must exist: an ignored SIGALRM would interrupt no call, and the default action
// would end the process.
void on_alarm(int) {}

double now_s() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The link is named after kPort, COM7, the same port that select_port opens.
pid_t start_sim(const std::vector<std::string>& fault) {
    return torvex::bench::start_sim(sim_path, device_dir + "/COM" + std::to_string(kPort), fault);
}

void stop(pid_t sim) {
    kill(sim, SIGTERM);
    waitpid(sim, nullptr, 0);
    // start_sim returns as soon as the link exists, so one left behind would make the next start
    // return before its simulator is ready.
    unlink((device_dir + "/COM" + std::to_string(kPort)).c_str());
}

// Runs body in a child with a cap; its one line of output is printed, or the cap.
void capped(const char* name, double cap_s, void (*body)(void*, char*, size_t)) {
    int channel[2];
    if (pipe(channel) != 0) return;
    const double started = now_s();
    pid_t child = fork();
    if (child == 0) {
        close(channel[0]);
        // Loaded in the child, so each case starts with fresh library state and a crash does not
        // end the run.
        void* lib = dlopen(library_path.c_str(), RTLD_NOW | RTLD_LOCAL);
        char line[512] = "cannot load the library";
        if (lib) body(lib, line, sizeof line);
        (void)!write(channel[1], line, std::strlen(line));
        // _exit leaves the stdio buffer copied from the parent unflushed; with exit, pending
        // output could be printed twice.
        _exit(0);
    }
    // Without this the parent would hold a write end itself and never see end of file.
    close(channel[1]);
    std::string line;
    for (;;) {
        // select may change both the timeout and the set, so they are rebuilt on each pass. The
        // cap is checked whenever 100 ms go by without output.
        timeval wait{0, 100000};
        fd_set in;
        FD_ZERO(&in);
        FD_SET(channel[0], &in);
        if (select(channel[0] + 1, &in, nullptr, nullptr, &wait) > 0) {
            char buffer[512];
            ssize_t n = read(channel[0], buffer, sizeof buffer);
            // End of file means the child has exited; if it died before writing, the line stays
            // empty.
            if (n <= 0) break;
            line.append(buffer, static_cast<size_t>(n));
        } else if (now_s() - started > cap_s) {
            kill(child, SIGKILL);
            line = "did not return within " + std::to_string(static_cast<int>(cap_s)) + " s";
            break;
        }
    }
    close(channel[0]);
    waitpid(child, nullptr, 0);
    std::printf("%-46s %s\n", name, line.c_str());
    // Shows each result at once and leaves the buffer empty for the next fork.
    std::fflush(stdout);
}

template <typename F>
F export_of(void* lib, const char* name) {
    // dlsym carries no type, so F must match the export's real signature.
    return reinterpret_cast<F>(dlsym(lib, name));
}

void select_port(void* lib) {
    export_of<int (*)(int, int, int, int, int)>(lib, "AbreSerialSAT")(kPort, 0, 0, 0, 0);
}

// The response's status field, in the library's Windows-1252 shown as ASCII.
std::string status_of(const char* response) {
    // Drops the session field and keeps up to 50 characters of the rest: "004242|08000|..."
    // becomes "08000|...". A null response is shown as "<null>".
    std::string text = response ? response : "<null>";
    size_t bar = text.find('|');
    std::string rest = bar == std::string::npos ? text : text.substr(bar + 1);
    std::string shown;
    // Bytes above 0x7F fail one of the two tests whether char is signed or not.
    for (char c : rest.substr(0, 50)) shown += (c >= 0x20 && c < 0x7F) ? c : '?';
    return shown;
}

int g_calls = 100;

void consultar_calls(void* lib, char* line, size_t size) {
    select_port(lib);
    auto consultar = export_of<const char* (*)(int)>(lib, "ConsultarSAT");
    int ok = 0;
    const double started = now_s();
    for (int i = 1; i <= g_calls; ++i)
        ok += std::strncmp(status_of(consultar(i)).c_str(), "08000", 5) == 0;
    const double took = now_s() - started;
    // The mean covers every call, answered or not: 100 calls in 16 s print as 160.0 ms a call.
    std::snprintf(line, size, "%d/%d answered, %.1f ms a call", ok, g_calls, took * 1000 / g_calls);
}

void consultar_under_signals(void* lib, char* line, size_t size) {
    struct sigaction action {};
    action.sa_handler = on_alarm;  // no SA_RESTART: every blocking call is cut short
    sigemptyset(&action.sa_mask);
    // Installed before the timer starts, since an uncaught SIGALRM would kill the child.
    sigaction(SIGALRM, &action, nullptr);
    // The first pair is the interval and the second the first expiry, both 1,000 microseconds. The
    // timer ends with the child.
    itimerval every_ms{{0, 1000}, {0, 1000}};
    setitimer(ITIMER_REAL, &every_ms, nullptr);
    consultar_calls(lib, line, size);
}

// The call is a template argument because capped takes a plain function pointer, which cannot
// carry a captured value.
template <const char* (*Run)(void*, int)>
void one_call(void* lib, char* line, size_t size) {
    select_port(lib);
    const double started = now_s();
    const std::string status = status_of(Run(lib, 4242));
    std::snprintf(line, size, "%.2f s: %s", now_s() - started, status.c_str());
}

const char* consultar(void* lib, int s) { return export_of<const char* (*)(int)>(lib, "ConsultarSAT")(s); }
const char* sale(void* lib, int s) {
    static const std::string document = torvex::bench::sale_document(2000);
    return export_of<const char* (*)(int, const char*, const char*)>(lib, "EnviarDadosVenda")(
        s, kCode, document.c_str());
}
const char* extrair_logs(void* lib, int s) {
    return export_of<const char* (*)(int, const char*)>(lib, "ExtrairLogs")(s, kCode);
}
const char* ativar(void* lib, int s) {
    return export_of<const char* (*)(int, int, const char*, const char*, int)>(lib, "AtivarSAT")(
        s, 1, kCode, "16716114000172", 35);
}

}  // namespace

int main(int argc, char** argv) {
    double cap = 40;
    // Options are read in pairs; unknown names and a last option without a value are ignored.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--library")) library_path = argv[i + 1];
        if (!std::strcmp(argv[i], "--sim")) sim_path = argv[i + 1];
        if (!std::strcmp(argv[i], "--calls")) g_calls = std::atoi(argv[i + 1]);
        if (!std::strcmp(argv[i], "--cap")) cap = std::atof(argv[i + 1]);
    }
    // A writable array, because mkdtemp replaces the X's in place.
    char dir[] = "/tmp/torvex-fault-timing.XXXXXX";
    if (!mkdtemp(dir)) return 1;
    device_dir = dir;
    setenv("TORVEX_DEV_DIR", dir, 1);
    // Both paths are first used after this, so a relative one is looked up from the new directory.
    if (chdir(dir) != 0) return 1;
    std::printf("library %s\n", library_path.c_str());

    pid_t sim = start_sim({});
    capped("ConsultarSAT, quiet host", cap, consultar_calls);
    capped("ConsultarSAT, 1,000 signals a second", cap, consultar_under_signals);
    stop(sim);

    for (const char* n : {"1", "3", "12", "40", "5000"}) {
        sim = start_sim({"--fault", "noise", "--fault-arg", n});
        capped(("ConsultarSAT, " + std::string(n) + " stray bytes first").c_str(), cap, one_call<consultar>);
        stop(sim);
    }
    for (const char* fault : {"corrupt", "short-length", "bad-checksum"}) {
        sim = start_sim({"--fault", fault});
        capped(("ConsultarSAT, " + std::string(fault)).c_str(), cap, one_call<consultar>);
        capped(("EnviarDadosVenda, " + std::string(fault)).c_str(), cap, one_call<sale>);
        stop(sim);
    }
    sim = start_sim({"--fault", "hangup"});
    capped("ConsultarSAT, line dropped mid-reply", cap, one_call<consultar>);
    capped("EnviarDadosVenda, line dropped mid-reply", cap, one_call<sale>);
    capped("ExtrairLogs, line dropped mid-reply", cap, one_call<extrair_logs>);
    capped("AtivarSAT, line dropped mid-reply", cap, one_call<ativar>);
    stop(sim);
    sim = start_sim({"--fault", "chatter", "--chatter-length", "2097138"});
    // This case has a fixed cap of 300 s, whatever --cap says.
    capped("ConsultarSAT, 2,097,138 bytes declared, dripped", 300, one_call<consultar>);
    stop(sim);
    sim = start_sim({"--fault", "delay", "--fault-arg", "1500"});
    // 26 answers at 1.5 s take at least 39 s, close to the default cap of 40, hence the doubled
    // cap.
    capped("ConsultarSAT x26, answered after 1.5 s", cap * 2, [](void* lib, char* line, size_t size) {
        // Changes only the child's copy; --calls has no effect on this case.
        g_calls = 26;
        consultar_calls(lib, line, size);
    });
    stop(sim);
    // Succeeds only on an empty directory, so it comes after the last stop has removed the link.
    rmdir(dir);
    return 0;
}
