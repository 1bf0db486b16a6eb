// SPDX-License-Identifier: MIT
// torvex-sim: a SAT-CF-e device on a pseudo-terminal, a serial port or (Windows) a named pipe.
//
// It exists so that the library (and software built on it) can be run and
// tested without the fiscal hardware: the host opens the terminal, or the other
// end of the serial line, as if it were the device's USB serial port and gets
// the device's framing, its sixteen
// commands with their state (activation, activation code, blocking, the last
// sale, earlier sessions, the log) and, on request, the ways a device or a line
// can fail.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "device_state.h"
#include "faults.h"
#include "sat_device.h"
#include "serial_line.h"
#include "server.h"

#ifndef TORVEX_VERSION  // given by the torvex build; a standalone build has none
// Turns the command line into a running device. parse_command_line fills Options or ends the
// program, and main then sets up stop handling, the record file, the saved state and the line, in
// that order, before it builds the SatDevice and lets a Server join line and device. The state
// file is read before the line opens but written only after it, and the ready line comes once all
// of that has worked. From then on control stays in Server::run, whose result is the exit status,
// while main keeps ownership of the line and the record file.
#define TORVEX_VERSION "(standalone build)"
#endif

using namespace torvex::sim;

namespace {

const char kUsage[] =
    "usage: torvex-sim --link PATH [options]\n"
    "       torvex-sim --port PORT [options]\n"
    "       torvex-sim --pipe NAME [options]\n"
    "A SAT-CF-e device, on one of (exactly one):\n"
    "  --link PATH         a pseudo-terminal of its own (Linux): PATH becomes a symlink\n"
    "                      to the terminal, which the host opens as its serial port;\n"
    "                      \"ready <terminal>\" on standard output says it is listening\n"
    "  --port PORT         a serial port: a tty path on Linux (/dev/ttyUSB0, /dev/ttyGS0,\n"
    "                      one side of a pty pair), COMn or \\\\.\\COMn on Windows; the\n"
    "                      host is at the other end of the line.  Set raw, 115200 8N1,\n"
    "                      no flow control, and held exclusively.  A port that cannot be\n"
    "                      opened, or that another program holds, ends the simulator with\n"
    "                      status 2 (and --state untouched); a port that goes away while\n"
    "                      it serves is reopened every second, the state kept.\n"
    "                      \"ready PORT\" on standard output says it is listening\n"
    "  --pipe NAME         the named pipe \\\\.\\pipe\\NAME (Windows), which the host opens\n"
    "                      as its port, with no serial driver: one client at a time, the\n"
    "                      next one awaited when it closes; bytes written while no client\n"
    "                      is there are lost.  A pipe that another program serves ends\n"
    "                      the simulator with status 2.  \"ready \\\\.\\pipe\\NAME\" on\n"
    "                      standard output says it is listening\n"
    "SIGTERM, SIGINT or SIGHUP (Ctrl+C on Windows) stop it.\n"
    "\n"
    "The device:\n"
    "  --serial NSERIE     serial number (default 900004019)\n"
    "  --code CODE         activation code (default 12345678)\n"
    "  --emit TAG=VALUE    a field of the issuer in every CF-e's emit group (one each\n"
    "                      time): xNome, xFant, xLgr, nro, xBairro, xMun, CEP, cRegTrib;\n"
    "                      CNPJ (AtivarSAT's comes first; with neither, the sale's);\n"
    "                      IE and IM (the sale's come first)\n"
    "  --activated         start activated (default: not activated, as from the\n"
    "                      factory; AtivarSAT activates it and sets the code it is given)\n"
    "  --state FILE        keep the device's state in FILE across restarts: activation,\n"
    "                      activation code, blocking, CF-e numbers, the CF-e not yet\n"
    "                      sent, the last sale and cancellation, the replies of the last\n"
    "                      100 sessions (8 MB at most) and the log.  Read at start when\n"
    "                      FILE exists (it then overrides --code and --activated), written\n"
    "                      (and synced) after every request.  A FILE that cannot be read\n"
    "                      or is not a whole state file is set aside as FILE.bad, with a\n"
    "                      warning, and the device starts afresh; a save that fails (a\n"
    "                      full disk) is reported and the device serves on from memory.\n"
    "                      (default: the state lives in memory only)\n"
    "  --offline           no network: signed CF-e stay in the working memory, waiting\n"
    "                      for the SEFAZ (ConsultarStatusOperacional's LISTA_INICIAL and\n"
    "                      LISTA_FINAL), and the last SEFAZ contact (DH_ULTIMA) stays\n"
    "                      put.  Without it every CF-e is sent as it is signed, and\n"
    "                      those a --state FILE still holds are sent at start\n"
    "\n"
    "The line (default: none, every reply as a device sends it):\n"
    "  --fault MODE        misbehave on every reply, as MODE says:\n"
    "     none             normal replies\n"
    "     silent           never answers\n"
    "     delay            answers after N ms (default 3000)\n"
    "     short            sends the first half of the frame only\n"
    "     drip             sends the frame one byte every N ms (default 40)\n"
    "     unknown-control  control byte N instead of 1 (default 0x42)\n"
    "     zero-length      a data frame declaring a zero-length payload\n"
    "     trailing         the frame with 16 bytes of garbage after it, in one write\n"
    "     bad-checksum     the checksum byte off by one\n"
    "     oversize         a data frame of N \"A\" bytes (default 2200000)\n"
    "     control-22       a 20-byte frame: control 22, length 6\n"
    "     late             holds the reply until the next request arrives, then sends it\n"
    "                      (with its own session number) right before the next reply;\n"
    "                      see --late-every\n"
    "     chatter          a header declaring --chatter-length bytes, then one byte every\n"
    "                      N ms (default 40); the next request ends the drip\n"
    "     noise            N stray bytes (default 40) of a device restarting, then the frame\n"
    "     corrupt          bit 0 of payload byte N (default: the middle one) flipped, the\n"
    "                      original checksum kept\n"
    "     short-length     the length field N bytes short (default 100), the frame whole\n"
    "     hangup           the first half of the frame, then the line drops and a new\n"
    "                      one comes up at the same --link (with --port the line stays\n"
    "                      up and the frame is only cut short; with --pipe the client is\n"
    "                      let go and the next one awaited)\n"
    "     chaos            for each request, a mode drawn from a generator seeded with\n"
    "                      --seed, the same seed giving the same sequence: a normal reply\n"
    "                      62% of the time; drip (over about 2.5 s, 1 to 40 ms a byte),\n"
    "                      unknown-control (0x42, 6, 17, 21 or 255), trailing,\n"
    "                      bad-checksum, control-22 4% each; noise (1, 3, 12, 40 or 5000\n"
    "                      bytes) 3%; corrupt, short-length, silent and late 2% each;\n"
    "                      delay and short 1.5% each; zero-length, oversize, chatter and\n"
    "                      hangup 1% each.  Other modes' defaults; --fault-arg is not used.\n"
    "  --fault-arg N       the N of the mode (default: as above)\n"
    "  --late-every N      late: hold the replies to requests 1, 1+N, 1+2N... (default 2:\n"
    "                      every other reply is late and the one after it is on time)\n"
    "  --chatter-length N  chatter (also in chaos): the declared length (default 1000000)\n"
    "  --seed N            chaos: the generator's seed (default 1)\n"
    "\n"
    "Output:\n"
    "  --record FILE       append each request to FILE, one line each, a sale's\n"
    "                      compressed document shown decompressed (default: none)\n"
    "  --quiet             no trace on standard error (default: one line a request)\n";

struct Options {
    std::string link;
    std::string port;
    std::string pipe;
    DeviceConfig device;
    FaultConfig fault;
    std::string record;
    std::string state;
    bool quiet = false;
};

// Being noreturn lets callers carry on as if the bad case were gone: number() can return n and
// next() can read argv[++i] without a further test. It is called only while parsing, before
// anything has been opened that would need closing.
[[noreturn]] void usage_error(const std::string& message) {
    std::fprintf(stderr, "torvex-sim: %s\n%s", message.c_str(), kUsage);
    std::exit(2);
}

// Reads a whole number within low and high, both included, or ends the program. Base 0 lets the
// prefix choose the radix: "0x42" is 66, "66" is 66 and "010" is 8.
long number(const std::string& option, const std::string& text, long low, long high = 0x7FFFFFFFL) {
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so a value left by an
    // earlier call would make a good number look bad.
    errno = 0;
    long n = std::strtol(text.c_str(), &end, 0);
    // An empty text needs its own test: strtol gives 0 for it and leaves end at the terminator,
    // which would pass wherever low is 0. The *end test refuses trailing characters, as in "40ms".
    if (text.empty() || *end || errno || n < low || n > high)
        usage_error(option + " takes a number from " + std::to_string(low) + " to " +
                    std::to_string(high));
    return n;
}

Options parse_command_line(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        std::string value;
        bool has_value = false;
        size_t eq = arg.find('=');
        if (arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = arg.substr(eq + 1);
            arg = arg.substr(0, eq);
            has_value = true;
        }
        auto next = [&]() -> std::string {
            if (has_value) return value;
            if (i + 1 >= argc) usage_error(arg + " needs a value");
            return argv[++i];
        };
        if (arg == "--link") {
            o.link = next();
        } else if (arg == "--port") {
            o.port = next();
        } else if (arg == "--pipe") {
            o.pipe = next();
        } else if (arg == "--emit") {
            std::string entry = next();
            size_t equals = entry.find('=');
            if (equals == std::string::npos ||
                !set_issuer_field(o.device.issuer, entry.substr(0, equals), entry.substr(equals + 1)))
                usage_error("--emit takes TAG=VALUE with a tag of the emit group, not " + entry);
        } else if (arg == "--serial") {
            o.device.serial = next();
        } else if (arg == "--code") {
            o.device.activation_code = next();
        } else if (arg == "--activated") {
            o.device.activated = true;
        } else if (arg == "--offline") {
            o.device.offline = true;
        } else if (arg == "--fault") {
            std::string name = next();
            auto mode = parse_fault_mode(name);
            if (!mode) usage_error("unknown fault mode " + name);
            o.fault.mode = *mode;
        } else if (arg == "--fault-arg") {
            o.fault.arg = number(arg, next(), 0);
        } else if (arg == "--late-every") {
            o.fault.late_every = number(arg, next(), 1);
        } else if (arg == "--chatter-length") {
            o.fault.chatter_length = number(arg, next(), 1);
        } else if (arg == "--seed") {
            o.fault.seed = static_cast<uint32_t>(number(arg, next(), 0, 0xFFFFFFFFL));
        } else if (arg == "--state") {
            o.state = next();
        } else if (arg == "--record") {
            o.record = next();
        } else if (arg == "--quiet") {
            o.quiet = true;
        } else if (arg == "--version") {
            std::printf("torvex-sim %s\n", TORVEX_VERSION);
            std::exit(0);
        } else if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            std::exit(0);
        } else {
            usage_error("unknown argument " + arg);
        }
    }
    if (!o.link.empty() + !o.port.empty() + !o.pipe.empty() != 1)
        usage_error("give one of --link PATH, --port PORT and --pipe NAME");
    return o;
}

// Opens --record's file for appending; false, said on standard error, when it will not.
bool open_record(const Options& options, std::FILE*& record) {
    if (options.record.empty()) return true;
    record = std::fopen(options.record.c_str(), "ab");
    if (record) return true;
    std::fprintf(stderr, "torvex-sim: cannot open %s: %s\n", options.record.c_str(), std::strerror(errno));
    return false;
}

// The device's state from --state's file, when there is one to use.
void load_saved_state(Options& options) {
    if (options.state.empty()) return;
    DeviceState saved;
    std::string error;
    StateLoad load = load_state_file(options.state, saved, error);
    // Under a supervisor that restarts it, stopping here would only loop: the
    // file is kept aside for a look and the device starts afresh.
    if (load == StateLoad::failed)
        std::fprintf(stderr, "torvex-sim: warning: cannot use the state file %s; %s\n", error.c_str(),
                     set_aside_state_file(options.state).c_str());
    if (load == StateLoad::loaded) options.device.saved = std::move(saved);
}

std::unique_ptr<SerialLine> open_line(const Options& options, std::string& error) {
    if (!options.port.empty()) return open_serial_port(options.port, error);
    if (!options.pipe.empty()) return open_named_pipe(options.pipe, error);
    return open_pty_link(options.link, error);
}

// Writes the state to --state's file after every request.  A save that fails
// (a full disk) is reported once, until one succeeds again; the device serves
// on from memory meanwhile.
class StateSaver {
public:
    StateSaver(const std::string& path, const SatDevice& device) : path_(path), device_(device) {}

    bool operator()() {
        if (path_.empty()) return true;
        std::string error;
        bool saved = save_state_file(path_, device_.state(), error);
        if (!saved && !failing_)
            std::fprintf(stderr, "torvex-sim: warning: %s; serving on from memory\n", error.c_str());
        if (saved && failing_) std::fprintf(stderr, "torvex-sim: the state is saved again to %s\n", path_.c_str());
        failing_ = !saved;
        return true;
    }

private:
    const std::string& path_;
    const SatDevice& device_;
    bool failing_ = false;
};

void announce(const Options& options, const SatDevice& device, const SerialLine& line) {
    if (!options.quiet) {
        std::string origin = options.device.saved ? " (state from " + options.state + ")" : "";
        std::fprintf(stderr, "torvex-sim: serial %s, %s%s, fault %s\n", options.device.serial.c_str(),
                     device.activated() ? "activated" : "not activated", origin.c_str(),
                     fault_mode_name(options.fault.mode));
    }
    std::printf("ready %s\n", line.name().c_str());
    std::fflush(stdout);
}

// Serves the line until a stop request, or until it is gone for good.
int serve(const Options& options, SerialLine& line, std::FILE* record) {
    SatDevice device(options.device);
    StateSaver save_state(options.state, device);
    save_state();
    ServerOptions server_options;
    server_options.fault = options.fault;
    server_options.record = record;
    server_options.trace = !options.quiet;
    server_options.after_request = std::ref(save_state);
    Server server(line, device, server_options);
    announce(options, device, line);
    return server.run();
}

}  // namespace

int main(int argc, char** argv) {
    Options options = parse_command_line(argc, argv);

    std::string error;
    if (!catch_stop_requests(error)) {
        std::fprintf(stderr, "torvex-sim: %s\n", error.c_str());
        return 1;
    }
    std::FILE* record = nullptr;
    if (!open_record(options, record)) return 1;
    load_saved_state(options);

    // The line before the state is written: a port that will not open leaves
    // the state file as it was.
    std::unique_ptr<SerialLine> line = open_line(options, error);
    if (!line) {
        std::fprintf(stderr, "torvex-sim: %s\n", error.c_str());
        return options.link.empty() ? 2 : 1;
    }
    int rc = serve(options, *line, record);
    line.reset();
    if (record) std::fclose(record);
    return rc;
}
