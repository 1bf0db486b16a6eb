// SPDX-License-Identifier: MIT
// torvex-soak: thousands of calls of libtorvex.so against a misbehaving device
// (torvex-sim in chaos mode), checking after every call what a POS relies on:
//   - a response starts with its own session number, or is one of the library's
//     failure forms: the bare port failure text, "%06d|9999|..." with its own
//     session, or an empty text (a frame with an unusual control byte);
//   - after a sale, Base64ToAscii holds that sale's CF-e or nothing, never the
//     document of an earlier call;
//   - GeraNumeroSessao never repeats one of its last 100 numbers;
//   - no call outlasts twice its command's limit plus 2 s (and a second of slack
//     for a loaded machine);
//   - on a second line, whose device end the soak plays itself: a device that
//     stops reading (its input queue full) gets the write failure within the
//     same bound, and a late reply of another session of up to 1.4 MB before the
//     call's own reply of up to 1 MB never costs the call its own reply;
//   - open descriptors stay flat from after the warm-up to the end, and resident
//     memory over the second half of the run (the library's fixed working
//     storage is faulted in as calls first need it, a large reply's buffers
//     only at the first large reply, so the first half lets it settle).
// Prints a summary and exits 1 on any violation (2 on a usage or set-up error,
// 3 when a call never returns).
//
// usage: torvex-soak --com N --sale FILE [--calls N (10000)] [--seed N (1)] [--library PATH]
//   $TORVEX_DEV_DIR/COM<N> must lead to the simulator, started --activated with
//   the default activation code; the soak links $TORVEX_DEV_DIR/COM<N+1> to a pty
//   of its own.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>

#include "e2e/e2e_common.h"
#include "e2e_native/pty_device.h"
#include "fakes/reply_frames.h"
#include "torvex.h"

using torvex::e2e::fields;
using torvex::e2e::session_text;

namespace {

const char kCode[] = "12345678";
const char kTimeout[] = "Timeout de comunica\xE7\xE3o";
constexpr int kWarmUpCalls = 200;
constexpr long kFdSlack = 2;
constexpr long kRssSlackKb = 4096;
constexpr int kCallWatchdogSeconds = 300;
constexpr int kViolationsShown = 20;
constexpr double kBoundSlackSeconds = 1.0;
// Of every 1000 calls, this many go to the soak's own line.
constexpr unsigned kStalledPerMille = 4;
constexpr unsigned kLatePerMille = 20;

struct Exports {
    decltype(&::AbreSerialSAT) AbreSerialSAT;
    decltype(&::ConsultarSAT) ConsultarSAT;
    decltype(&::ConsultarStatusOperacional) ConsultarStatusOperacional;
    decltype(&::EnviarDadosVenda) EnviarDadosVenda;
    decltype(&::GeraNumeroSessao) GeraNumeroSessao;
    decltype(&::Base64ToAscii) Base64ToAscii;
    decltype(&::ArquivoLog) ArquivoLog;
};

template <typename F>
bool resolve(void* library, const char* name, F& target) {
    target = reinterpret_cast<F>(dlsym(library, name));
    if (!target) std::fprintf(stderr, "torvex-soak: %s not exported\n", name);
    return target != nullptr;
}

long open_descriptors() {
    long n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') ++n;
        closedir(d);
    }
    return n - 1;  // the listing's own
}

long resident_kb() {
    long pages = 0, resident = 0;
    if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// The library's texts are Windows-1252; the terminal is UTF-8.
std::string printable(const std::string& text, size_t limit = 90) {
    std::string out;
    for (unsigned char c : text.substr(0, limit)) {
        if (c >= 0xA0) {
            out += static_cast<char>(0xC0 | c >> 6);
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '.';
        }
    }
    return text.size() > limit ? out + "..." : out;
}

// The access key the CF-e's infCFe carries in its Id, "" when there is none.
std::string document_key(const std::string& document) {
    size_t at = document.find("Id=\"CFe");
    return at == std::string::npos ? std::string() : document.substr(at + 4, 47);
}

class Soak {
public:
    Soak(const Exports& x, std::string sale, uint32_t seed, int com, torvex::e2e::PtyDevice& hostile)
        : x_(x), sale_(std::move(sale)), rng_(seed), com_(com), hostile_(hostile) {}

    void call(long index) {
        const unsigned hostile = rng_() % 1000;
        if (hostile < kStalledPerMille) return on_hostile_line(index, true);
        if (hostile < kStalledPerMille + kLatePerMille) return on_hostile_line(index, false);
        unsigned pick = rng_() % 100;
        if (pick < 20) return draw_only();
        int session = draw_session();
        std::string name, text;
        const auto started = std::chrono::steady_clock::now();
        double limit = 2.0;
        if (pick < 55) {
            name = "ConsultarSAT";
            text = torvex::e2e::text(x_.ConsultarSAT(session));
        } else if (pick < 80) {
            name = "ConsultarStatusOperacional";
            text = torvex::e2e::text(x_.ConsultarStatusOperacional(session, kCode));
        } else {
            name = "EnviarDadosVenda";
            limit = 8.0;
            text = torvex::e2e::text(x_.EnviarDadosVenda(session, kCode, sale_.c_str()));
        }
        const double took =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        if (took > 2 * limit + 2.0 + kBoundSlackSeconds)
            violation("call " + std::to_string(index) + ": " + name + " took " + std::to_string(took) +
                      " s, beyond twice its limit plus 2 s");
        longest_[name] = std::max(longest_[name], took);
        std::string outcome = check_response(index, name, session, text);
        if (name == "EnviarDadosVenda") check_document(index, session, text, outcome == "06000");
        ++outcomes_[name + " " + outcome];
    }

    long violations() const { return violations_; }
    const std::map<std::string, long>& outcomes() const { return outcomes_; }
    const std::map<std::string, double>& longest() const { return longest_; }

    void violation(const std::string& what) {
        if (++violations_ <= kViolationsShown) std::fprintf(stderr, "VIOLATION %s\n", what.c_str());
    }

private:
    // A ConsultarSAT on the soak's own line: a device that has stopped reading,
    // or one that sends a late reply of another session before the call's own.
    void on_hostile_line(long index, bool stalled) {
        const int session = draw_session();
        const std::string at = "call " + std::to_string(index) + ": ConsultarSAT(" + session_text(session) + ")";
        std::string own;
        std::thread device;
        if (stalled) {
            hostile_.stop_reading();
        } else {
            const size_t late_size = 1000 + rng_() % 1'400'000, own_size = rng_() % 1'000'000;
            own = session_text(session) + "|08000|" + std::string(own_size, 'o');
            device = std::thread([this, late_size, own] {
                if (hostile_.read_request().empty()) return;
                hostile_.send(torvex::testing::reply_frame("000000|08000|" + std::string(late_size, 'l')) +
                              torvex::testing::reply_frame(own));
            });
        }
        x_.AbreSerialSAT(com_ + 1, 0, 0, 0, 0);
        const auto started = std::chrono::steady_clock::now();
        const std::string text = torvex::e2e::text(x_.ConsultarSAT(session));
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        x_.AbreSerialSAT(com_, 0, 0, 0, 0);
        if (device.joinable()) device.join();
        hostile_.discard_input();
        const std::string name = stalled ? "ConsultarSAT, device not reading" : "ConsultarSAT, late reply first";
        longest_[name] = std::max(longest_[name], took);
        if (took > 2 * 2.0 + 2.0 + kBoundSlackSeconds)
            violation(at + (stalled ? " to a device not reading" : "") + " took " + std::to_string(took) +
                      " s, beyond twice its limit plus 2 s");
        // A request that still found room goes out, and then goes unanswered.
        const std::string write_failure = session_text(session) + "|9999|Erro ao tentar abrir a porta de comunicacao!!";
        const std::string timed_out = session_text(session) + "|9999|" + kTimeout;
        std::string outcome = text == own ? "own reply" : text == write_failure ? "write failure"
                              : text == timed_out ? "time-out" : "OTHER: " + printable(text, 40);
        if (stalled && text != write_failure && text != timed_out)
            violation(at + " to a device not reading returned " + printable(text));
        if (!stalled && text != own)
            violation(at + ": a late reply before it cost it its own: " + printable(text));
        ++outcomes_[name + ": " + outcome];
    }

    int draw_session() {
        int n = x_.GeraNumeroSessao();
        if (n < 0 || n > 999999) violation("GeraNumeroSessao gave " + std::to_string(n));
        if (std::find(recent_.begin(), recent_.end(), n) != recent_.end())
            violation("GeraNumeroSessao repeated " + std::to_string(n) + " within 100 draws");
        recent_.push_back(n);
        if (recent_.size() > 100) recent_.pop_front();
        return n;
    }

    void draw_only() {
        draw_session();
        ++outcomes_["GeraNumeroSessao"];
    }

    // The outcome's name for the summary; a violation when the text is not the
    // call's own.
    std::string check_response(long index, const std::string& name, int session, const std::string& text) {
        if (text.empty()) return "empty (unusual control byte)";
        if (text == torvex::e2e::kPortFailure) return "port failure";
        const std::string own = session_text(session) + "|";
        std::vector<std::string> f = fields(text);
        if (text.compare(0, own.size(), own) != 0) {
            std::string whose = f[0] == session_text(session) ? "" : " (session " + f[0] + ")";
            violation("call " + std::to_string(index) + ": " + name + "(" + session_text(session) +
                      ") returned another text" + whose + ": " + printable(text));
            return "ANOTHER SESSION'S TEXT";
        }
        if (f.size() > 2 && f[1] == "9999")
            return f[2] == kTimeout ? "9999 time-out" : "9999 " + printable(f[2], 40);
        if (f.size() < 3 || f[1].size() != 5 || f[1].find_first_not_of("0123456789") != std::string::npos) {
            violation("call " + std::to_string(index) + ": " + name + " returned a malformed text: " +
                      printable(text));
            return "MALFORMED";
        }
        return f[1];
    }

    void check_document(long index, int session, const std::string& text, bool signed_here) {
        std::string document = torvex::e2e::text(x_.Base64ToAscii());
        std::string key = document_key(document);
        std::string at = "call " + std::to_string(index) + ": sale " + session_text(session) + ": ";
        if (!key.empty() && seen_keys_.count(key))
            violation(at + "Base64ToAscii holds the CF-e " + key + " of an earlier call");
        if (signed_here) {
            std::vector<std::string> f = fields(text);
            std::string own_key = f.size() > 8 ? f[8] : "";
            if (own_key.empty() || key != own_key)
                violation(at + "Base64ToAscii holds " + (key.empty() ? "no CF-e" : "CF-e " + key) +
                          ", the reply names " + (own_key.empty() ? "none" : own_key));
            seen_keys_.insert(own_key);
        } else if (!document.empty()) {
            violation(at + "the sale failed but Base64ToAscii holds " + printable(document, 60));
        }
        if (!key.empty()) seen_keys_.insert(key);
    }

    Exports x_;
    std::string sale_;
    std::mt19937 rng_;
    int com_;
    torvex::e2e::PtyDevice& hostile_;  // the second line's device end
    std::deque<int> recent_;
    std::set<std::string> seen_keys_;
    std::map<std::string, long> outcomes_;
    std::map<std::string, double> longest_;  // the longest call of each command, in seconds
    long violations_ = 0;
};

[[noreturn]] void usage(const char* why) {
    std::fprintf(stderr,
                 "torvex-soak: %s\nusage: torvex-soak --com N --sale FILE [--calls N] [--seed N] "
                 "[--library PATH]\n",
                 why);
    std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
    long calls = 10000;
    int com = -1;
    uint32_t seed = 1;
    std::string sale_path, library_path = TORVEX_LIBRARY_PATH;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (i + 1 >= argc) usage(("missing value for " + arg).c_str());
        std::string value = argv[++i];
        if (arg == "--calls") calls = std::atol(value.c_str());
        else if (arg == "--com") com = std::atoi(value.c_str());
        else if (arg == "--seed") seed = static_cast<uint32_t>(std::strtoul(value.c_str(), nullptr, 0));
        else if (arg == "--sale") sale_path = value;
        else if (arg == "--library") library_path = value;
        else usage(("unknown argument " + arg).c_str());
    }
    if (com < 0 || sale_path.empty() || calls <= kWarmUpCalls) usage("--com, --sale and more than 200 calls");
    std::string sale = torvex::e2e::read_file(sale_path);
    if (sale.empty()) usage(("cannot read " + sale_path).c_str());

    // The library writes some findings to the console; they go to a file in the
    // working directory, and the summary to the real standard output.
    int console = open("console.txt", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    std::FILE* out = fdopen(dup(1), "w");
    if (console < 0 || !out || dup2(console, 1) < 0) usage("cannot set standard output aside");
    close(console);

    void* library = dlopen(library_path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) usage(dlerror());
    Exports x{};
    if (!resolve(library, "AbreSerialSAT", x.AbreSerialSAT) || !resolve(library, "ConsultarSAT", x.ConsultarSAT) ||
        !resolve(library, "ConsultarStatusOperacional", x.ConsultarStatusOperacional) ||
        !resolve(library, "EnviarDadosVenda", x.EnviarDadosVenda) ||
        !resolve(library, "GeraNumeroSessao", x.GeraNumeroSessao) ||
        !resolve(library, "Base64ToAscii", x.Base64ToAscii) || !resolve(library, "ArquivoLog", x.ArquivoLog))
        return 2;
    x.ArquivoLog("torvex.log");  // in the working directory, for whoever reads a violation
    if (x.AbreSerialSAT(com, 0, 0, 0, 0) != 0) usage("AbreSerialSAT refused the port");

    // A call that never returns is the worst finding of all: say so and stop.
    std::atomic<long> current{-1};
    std::atomic<long> call_started{0};
    auto seconds = [] {
        return static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
    };
    std::thread([&] {
        for (;;) {
            std::this_thread::sleep_for(std::chrono::seconds(5));
            long index = current.load();
            if (index >= 0 && seconds() - call_started.load() > kCallWatchdogSeconds) {
                std::fprintf(stderr, "VIOLATION call %ld has not returned after %d s\n", index,
                             kCallWatchdogSeconds);
                std::_Exit(3);
            }
        }
    }).detach();

    torvex::e2e::PtyDevice hostile;
    const char* dev_dir = std::getenv("TORVEX_DEV_DIR");
    if (!dev_dir || !hostile.start(std::string(dev_dir) + "/COM" + std::to_string(com + 1)))
        usage("cannot make the second line (TORVEX_DEV_DIR/COM<N+1>)");
    Soak soak(x, sale, seed, com, hostile);
    const auto start = std::chrono::steady_clock::now();
    long fd_start = 0, rss_start = 0;
    const long rss_from = std::max<long>(kWarmUpCalls, calls / 2);
    for (long i = 0; i < calls; ++i) {
        if (i == kWarmUpCalls) fd_start = open_descriptors();
        if (i == rss_from) rss_start = resident_kb();
        call_started = seconds();
        current = i;
        soak.call(i);
        current = -1;
        if ((i + 1) % 500 == 0) {
            double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            std::fprintf(stderr, "torvex-soak: %ld/%ld calls, %.0f s, %ld violation(s)\n", i + 1, calls,
                         elapsed, soak.violations());
        }
    }
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const long fd_end = open_descriptors(), rss_end = resident_kb();
    if (fd_end > fd_start + kFdSlack)
        soak.violation("open descriptors grew from " + std::to_string(fd_start) + " to " + std::to_string(fd_end));
    if (rss_end > rss_start + kRssSlackKb)
        soak.violation("resident memory grew from " + std::to_string(rss_start) + " kB to " +
                       std::to_string(rss_end) + " kB");

    std::fprintf(out, "soak: %ld calls in %.0f s (%.1f calls/s), chaos seed %u\n", calls, elapsed, calls / elapsed, seed);
    for (const auto& [outcome, count] : soak.outcomes()) std::fprintf(out, "  %7ld  %s\n", count, outcome.c_str());
    for (const auto& [name, took] : soak.longest())
        std::fprintf(out, "  longest %s: %.2f s\n", name.c_str(), took);
    std::fprintf(out, "open descriptors: %ld after %d warm-up calls, %ld at the end\n", fd_start, kWarmUpCalls, fd_end);
    std::fprintf(out, "resident memory:  %ld kB after %ld calls, %ld kB at the end\n", rss_start, rss_from,
                rss_end);
    std::fprintf(out, "violations: %ld\n", soak.violations());
    std::fflush(out);
    std::_Exit(soak.violations() ? 1 : 0);  // the watchdog thread is still running
}
