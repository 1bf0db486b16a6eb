// SPDX-License-Identifier: MIT
// CPU per exchange of the real libtorvex.so against torvex-sim on a pty, beside a
// floor: a plain program doing what every exchange of this design must (open,
// raw 115200 8N1, flush, the quiet-line read that ends after 100 ms, the write of
// the 28-byte ConsultarSAT frame, the reply, the read that ends after 50 ms of
// silence, close), with and without its two waits; and a sale floor: the same
// sale compressed (compress2, level 2), framed and written, its reply read,
// uncompressed and its document Base64-decoded, with no wait at all.
//
//   torvex-pty-bench [--exchanges N] [--sales N] [--wait MS] [--lib PATH]
//
// User+sys CPU comes from getrusage over the whole run of each variant; the
// simulator is another process and its time is not counted.  The median wall
// time of one call is shown beside it.  --wait writes a sattavio.ini with
// EsperaAntesDoEnvio=MS (the drain's quiet time) where the library runs; --lib
// loads another build of libtorvex.so (an earlier one, to compare).  When the process
// runs with libtorvex-clear-counter.so preloaded, the bytes zero-filled per call
// are shown too.
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <algorithm>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <zlib.h>

#include "commands/base64_decoder.h"
#include "common/sale_document.h"
#include "pty/sim_process.h"

namespace {

using torvex::bench::sale_document;
using torvex::bench::start_sim;

constexpr int kPort = 7;

struct Usage {
    double cpu_us;
    long minor_faults;
};

Usage usage_now() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    auto us = [](const timeval& t) { return t.tv_sec * 1e6 + t.tv_usec; };
    return {us(u.ru_utime) + us(u.ru_stime), u.ru_minflt};
}

long resident_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

// The interposer's counter, when it is preloaded.
using Counter = unsigned long long (*)();
Counter cleared_bytes = nullptr;

struct Figure {
    double cpu_us = 0;
    double faults = 0;
    double cleared = -1;
    double median_wall_ms = 0;
};

double wall_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

Figure measure(int count, const std::function<bool(int)>& call) {
    call(0);  // warm: first-use costs are not the steady state
    const unsigned long long cleared_before = cleared_bytes ? cleared_bytes() : 0;
    std::vector<double> walls;
    const Usage before = usage_now();
    for (int i = 1; i <= count; ++i) {
        const double started = wall_ms();
        if (!call(i)) {
            std::fprintf(stderr, "call %d failed\n", i);
            std::exit(1);
        }
        walls.push_back(wall_ms() - started);
    }
    const Usage after = usage_now();
    Figure f;
    f.cpu_us = (after.cpu_us - before.cpu_us) / count;
    f.faults = static_cast<double>(after.minor_faults - before.minor_faults) / count;
    if (cleared_bytes) f.cleared = static_cast<double>(cleared_bytes() - cleared_before) / count;
    f.median_wall_ms = median(walls);
    return f;
}

void print(const char* name, const Figure& f, double floor_us) {
    std::printf("%-44s %9.1f us  %7.1f faults  %8.2f ms wall (median)", name, f.cpu_us, f.faults,
                f.median_wall_ms);
    if (f.cleared >= 0) std::printf("  %11.0f bytes cleared", f.cleared);
    if (floor_us > 0) std::printf("  %5.2fx floor", f.cpu_us / floor_us);
    std::printf("\n");
}

// ---------------------------------------------------------------- the floor

std::vector<uint8_t> request_frame(int session, uint8_t sequence) {
    char text[32];
    int n = std::snprintf(text, sizeof text, "%06d|ConsultarSAT", session);
    std::vector<uint8_t> f = {1, sequence, 0, 0, static_cast<uint8_t>(n), 0, 0, 0};
    f.insert(f.end(), text, text + n);
    unsigned sum = 0;
    for (size_t i = 1; i < f.size(); ++i) sum += f[i];
    f.push_back(static_cast<uint8_t>(sum));
    return f;
}

bool readable_within(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, ms) > 0;
}

// The port opened as any program must: raw 115200 8N1, its input flushed; -1 when
// it does not open.
int open_raw(const std::string& device) {
    int fd = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    termios t{};
    tcgetattr(fd, &t);
    cfmakeraw(&t);
    t.c_cflag |= CS8 | CLOCAL | CREAD;
    cfsetispeed(&t, B115200);
    cfsetospeed(&t, B115200);
    tcsetattr(fd, TCSANOW, &t);
    tcflush(fd, TCIFLUSH);
    return fd;
}

bool floor_exchange(const std::string& device, int session, bool waits) {
    const int fd = open_raw(device);
    if (fd < 0) return false;
    uint8_t buffer[4096];
    if (waits && readable_within(fd, 100)) (void)!read(fd, buffer, sizeof buffer);
    std::vector<uint8_t> frame = request_frame(session, static_cast<uint8_t>(session));
    bool ok = write(fd, frame.data(), frame.size()) == static_cast<ssize_t>(frame.size());
    size_t got = 0, want = 14;
    while (ok && got < want && readable_within(fd, 2000)) {
        ssize_t n = read(fd, buffer + got, sizeof buffer - got);
        if (n <= 0) break;
        got += static_cast<size_t>(n);
        if (got >= 13) want = 14 + (buffer[9] | buffer[10] << 8 | buffer[11] << 16 | buffer[12] << 24);
    }
    ok = ok && got >= want;
    if (waits && readable_within(fd, 50)) (void)!read(fd, buffer, sizeof buffer);
    close(fd);
    return ok;
}

// The sale floor's buffers, kept between calls as the library keeps its own.
struct SaleFloorBuffers {
    std::vector<uint8_t> packed = std::vector<uint8_t>(2 << 20);
    std::vector<uint8_t> frame = std::vector<uint8_t>(2 << 20);
    std::vector<uint8_t> reply = std::vector<uint8_t>(2 << 20);
    std::vector<uint8_t> text = std::vector<uint8_t>(2 << 20);
    std::vector<char> document = std::vector<char>(2 << 20);
};

bool write_all(int fd, const uint8_t* data, size_t length) {
    size_t sent = 0;
    while (sent < length) {
        ssize_t n = write(fd, data + sent, length - sent);
        if (n > 0) {
            sent += static_cast<size_t>(n);
        } else if (n < 0 && errno == EAGAIN) {
            pollfd p{fd, POLLOUT, 0};
            if (poll(&p, 1, 2000) <= 0) return false;
        } else {
            return false;
        }
    }
    return true;
}

// The whole reply frame into buffer; its length, or 0.
size_t read_frame(int fd, std::vector<uint8_t>& buffer) {
    size_t got = 0, want = 14;
    while (got < want && readable_within(fd, 5000)) {
        ssize_t n = read(fd, buffer.data() + got, buffer.size() - got);
        if (n <= 0) return 0;
        got += static_cast<size_t>(n);
        if (got >= 13)
            want = 14 + (buffer[9] | buffer[10] << 8 | buffer[11] << 16 | uint32_t{buffer[12]} << 24);
        if (want > buffer.size()) return 0;
    }
    return got >= want ? want : 0;
}

bool floor_sale(const std::string& device, int session, const std::string& sale,
                SaleFloorBuffers& b) {
    const int fd = open_raw(device);
    if (fd < 0) return false;
    char head[64];
    const int head_length =
        std::snprintf(head, sizeof head, "%06d|EnviarDadosVenda|12345678|", session);
    uLongf packed = b.packed.size();
    compress2(b.packed.data(), &packed, reinterpret_cast<const Bytef*>(sale.data()), sale.size(), 2);
    const size_t payload = static_cast<size_t>(head_length) + 4 + packed;
    uint8_t* f = b.frame.data();
    std::memset(f, 0, 8);
    f[0] = 1;
    for (int i = 0; i < 4; ++i) f[4 + i] = static_cast<uint8_t>(payload >> (8 * i));
    std::memcpy(f + 8, head, static_cast<size_t>(head_length));
    for (int i = 0; i < 4; ++i) f[8 + head_length + i] = static_cast<uint8_t>(packed >> (8 * i));
    std::memcpy(f + 8 + head_length + 4, b.packed.data(), packed);
    unsigned sum = 0;
    for (size_t i = 1; i < 8 + payload; ++i) sum += f[i];
    f[8 + payload] = static_cast<uint8_t>(sum);
    bool ok = write_all(fd, f, 8 + payload + 1);
    const size_t frame = ok ? read_frame(fd, b.reply) : 0;
    close(fd);
    if (frame == 0) return false;
    // The six fields, then the stream's length and the stream.
    const uint8_t* text = b.reply.data() + 13;
    const size_t length = frame - 14;
    size_t at = 0;
    for (int bars = 0; at < length && bars < 6; ++at)
        if (text[at] == '|') ++bars;
    if (at + 4 > length) return false;
    uLongf plain = b.text.size();
    if (uncompress(b.text.data(), &plain, text + at + 4, length - at - 4) != Z_OK) return false;
    const char* body = reinterpret_cast<const char*>(b.text.data());
    const size_t field = std::string(body, plain).find('|');
    return torvex::decode_base64(std::string_view(body, field), b.document.data(),
                                 b.document.size()) > 0;
}

// ---------------------------------------------------------------- the simulator

std::string session_text(int session) {
    char text[16];
    std::snprintf(text, sizeof text, "%06d|", session);
    return text;
}

// The response begins with the session and the code (compared in place: a copy
// of a large response would fault pages in on the benchmark's account).
bool answered(const char* response, int session, const char* code) {
    const std::string head = session_text(session) + code + "|";
    return response && std::strncmp(response, head.c_str(), head.size()) == 0;
}

struct BenchOptions {
    int exchanges = 40, sales = 10;
    const char* wait = nullptr;
    const char* library_path = TORVEX_LIBRARY_PATH;
};

BenchOptions parse_options(int argc, char** argv) {
    BenchOptions options;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--exchanges")) options.exchanges = std::atoi(argv[i + 1]);
        if (!std::strcmp(argv[i], "--sales")) options.sales = std::atoi(argv[i + 1]);
        if (!std::strcmp(argv[i], "--wait")) options.wait = argv[i + 1];
        if (!std::strcmp(argv[i], "--lib")) options.library_path = argv[i + 1];
    }
    return options;
}

// The three exports the bench calls.
struct Library {
    void* handle = nullptr;
    int (*open_port)(int, int, int, int, int) = nullptr;
    char* (*consult)(int) = nullptr;
    char* (*sell)(int, const char*, const char*) = nullptr;
};

// Loads the library, showing what that costs in resident memory.
bool load_library(const char* path, Library& lib) {
    const long bare_kib = resident_kib();
    lib.handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!lib.handle) {
        std::fprintf(stderr, "%s\n", dlerror());
        return false;
    }
    const long loaded_kib = resident_kib();
    std::printf("resident set: %ld KiB before loading, %ld KiB loaded and idle (+%ld KiB)\n",
                bare_kib, loaded_kib, loaded_kib - bare_kib);
    lib.open_port = reinterpret_cast<int (*)(int, int, int, int, int)>(dlsym(lib.handle, "AbreSerialSAT"));
    lib.consult = reinterpret_cast<char* (*)(int)>(dlsym(lib.handle, "ConsultarSAT"));
    lib.sell = reinterpret_cast<char* (*)(int, const char*, const char*)>(dlsym(lib.handle, "EnviarDadosVenda"));
    return true;
}

// The floor and the library's call taking turns, count times, so that both see
// the same state of the machine; false when either fails.
bool taking_turns(const char* floor_name, const char* call_name, int count,
                  const std::function<bool(int)>& floor, const std::function<bool(int)>& call) {
    double floor_total = 0, call_total = 0;
    for (int i = 1; i <= count; ++i) {
        const double t0 = usage_now().cpu_us;
        const bool floor_ok = floor(i);
        const double t1 = usage_now().cpu_us;
        const bool call_ok = call(i);
        call_total += usage_now().cpu_us - t1;
        floor_total += t1 - t0;
        if (!floor_ok || !call_ok) return false;
    }
    std::printf("taking turns: %s %.1f us, %s %.1f us, %.2fx floor\n", floor_name, floor_total / count,
                call_name, call_total / count, call_total / floor_total);
    return true;
}

// The exchange's floor with and without its waits; the first is returned.
Figure exchange_floor(const std::string& link, int exchanges) {
    Figure floor_waits = measure(exchanges, [&](int i) { return floor_exchange(link, i, true); });
    Figure floor_bare = measure(exchanges, [&](int i) { return floor_exchange(link, i, false); });
    print("floor, with the two waits", floor_waits, 0);
    print("floor, without the waits", floor_bare, 0);
    return floor_waits;
}

bool bench_consult(const Library& lib, const std::string& link, int exchanges, double floor_us) {
    Figure exchange = measure(exchanges, [&](int i) { return answered(lib.consult(i), i, "08000"); });
    print("ConsultarSAT, libtorvex.so", exchange, floor_us);
    return taking_turns(
        "floor", "ConsultarSAT", exchanges, [&](int i) { return floor_exchange(link, 5000 + i, true); },
        [&](int i) { return answered(lib.consult(6000 + i), 6000 + i, "08000"); });
}

bool bench_sale(const Library& lib, const std::string& link, int sales, size_t size, SaleFloorBuffers& buffers) {
    const std::string sale = sale_document(size);
    Figure floor = measure(sales, [&](int i) { return floor_sale(link, 3000 + i, sale, buffers); });
    char floor_name[64];
    std::snprintf(floor_name, sizeof floor_name, "sale floor %zu KB", size / 1024);
    print(floor_name, floor, 0);
    Figure f = measure(sales, [&](int i) {
        const char* response = lib.sell(1000 + i, "12345678", sale.c_str());
        if (answered(response, 1000 + i, "06000")) return true;
        std::fprintf(stderr, "EnviarDadosVenda: %.120s\n", response ? response : "(null)");
        return false;
    });
    char name[64];
    std::snprintf(name, sizeof name, "EnviarDadosVenda %zu KB, libtorvex.so", size / 1024);
    print(name, f, floor.cpu_us);
    // Taking turns with the floor, as for ConsultarSAT.
    return taking_turns(
        "sale floor", "EnviarDadosVenda", sales,
        [&](int i) { return floor_sale(link, 7000 + i, sale, buffers); },
        [&](int i) { return answered(lib.sell(8000 + i, "12345678", sale.c_str()), 8000 + i, "06000"); });
}

// The scratch folder becomes the working folder, the library's ports under it;
// sattavio.ini without GeraArqLog: logging stays off.
bool enter_scratch(char* dir, const char* wait) {
    if (!mkdtemp(dir)) return false;
    setenv("TORVEX_DEV_DIR", dir, 1);
    if (chdir(dir) != 0) return false;
    if (wait) {
        std::ofstream("sattavio.ini") << "EsperaAntesDoEnvio=" << wait << "\r\n";
        std::printf("sattavio.ini: EsperaAntesDoEnvio=%s\n", wait);
    }
    return true;
}

void clean_up(void* lib, pid_t sim, const std::string& link, const char* dir) {
    dlclose(lib);
    kill(sim, SIGTERM);
    waitpid(sim, nullptr, 0);
    unlink(link.c_str());
    unlink("sattavio.ini");
    rmdir(dir);
}

}  // namespace

int main(int argc, char** argv) {
    const BenchOptions options = parse_options(argc, argv);
    cleared_bytes = reinterpret_cast<Counter>(dlsym(RTLD_DEFAULT, "torvex_bench_cleared_bytes"));

    char dir[] = "/tmp/torvex-pty-bench.XXXXXX";
    if (!enter_scratch(dir, options.wait)) return 1;
    const std::string link = std::string(dir) + "/COM" + std::to_string(kPort);
    pid_t sim = start_sim(TORVEX_SIM_PATH, link);

    std::printf("%d exchanges a variant, user+sys CPU per call (getrusage)\n", options.exchanges);
    const Figure floor_waits = exchange_floor(link, options.exchanges);
    Library lib;
    if (!load_library(options.library_path, lib)) return 1;
    lib.open_port(kPort, 0, 0, 0, 0);
    if (!bench_consult(lib, link, options.exchanges, floor_waits.cpu_us)) return 1;

    SaleFloorBuffers floor_buffers;
    for (size_t size : {size_t{10 * 1024}, size_t{1 << 20}})
        if (!bench_sale(lib, link, options.sales, size, floor_buffers)) return 1;

    clean_up(lib.handle, sim, link, dir);
    return 0;
}
