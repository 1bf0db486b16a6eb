// torvex-sim: a SAT-CF-e device on a pseudo-terminal.
//
// It exists so that the library (and software built on it) can be run and
// tested without the fiscal hardware: the host opens the terminal as if it were
// the device's USB serial port and gets the device's framing, its fifteen
// commands with their state (activation, activation code, blocking, the last
// sale, earlier sessions, the log) and, on request, the ways a device or a line
// can fail.

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/signalfd.h>
#include <unistd.h>

#include "faults.h"
#include "pty_device.h"
#include "sat_device.h"
#include "server.h"

#ifndef TORVEX_VERSION  // given by the torvex build; a standalone build has none
#define TORVEX_VERSION "(standalone build)"
#endif

using namespace torvex::sim;

namespace {

const char kUsage[] =
    "usage: torvex-sim --link PATH [--serial NSERIE] [--code ACTIVATION_CODE] [--activated]\n"
    "                  [--fault MODE] [--fault-arg N] [--record FILE] [--quiet]\n"
    "fault modes: none silent delay short drip unknown-control zero-length trailing\n"
    "             bad-checksum oversize control-22\n";

struct Options {
    std::string link;
    DeviceConfig device;
    FaultConfig fault;
    std::string record;
    bool quiet = false;
};

[[noreturn]] void usage_error(const std::string& message) {
    std::fprintf(stderr, "torvex-sim: %s\n%s", message.c_str(), kUsage);
    std::exit(2);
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
        } else if (arg == "--serial") {
            o.device.serial = next();
        } else if (arg == "--code") {
            o.device.activation_code = next();
        } else if (arg == "--activated") {
            o.device.activated = true;
        } else if (arg == "--fault") {
            std::string name = next();
            auto mode = parse_fault_mode(name);
            if (!mode) usage_error("unknown fault mode " + name);
            o.fault.mode = *mode;
        } else if (arg == "--fault-arg") {
            std::string text = next();
            char* end = nullptr;
            long n = std::strtol(text.c_str(), &end, 0);
            if (text.empty() || *end || n < 0) usage_error("--fault-arg takes a number >= 0");
            o.fault.arg = n;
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
    if (o.link.empty()) usage_error("--link PATH is required");
    return o;
}

}  // namespace

int main(int argc, char** argv) {
    Options options = parse_command_line(argc, argv);

    // Signals are taken through a signalfd in the poll loop.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGHUP);
    sigprocmask(SIG_BLOCK, &signals, nullptr);
    int signal_fd = signalfd(-1, &signals, SFD_CLOEXEC);
    if (signal_fd < 0) {
        std::perror("torvex-sim: signalfd");
        return 1;
    }
    std::signal(SIGPIPE, SIG_IGN);

    std::FILE* record = nullptr;
    if (!options.record.empty()) {
        record = std::fopen(options.record.c_str(), "ab");
        if (!record) {
            std::fprintf(stderr, "torvex-sim: cannot open %s: %s\n", options.record.c_str(),
                         std::strerror(errno));
            return 1;
        }
    }

    PtyDevice pty;
    std::string error;
    if (!pty.open(options.link, error)) {
        std::fprintf(stderr, "torvex-sim: %s\n", error.c_str());
        return 1;
    }

    SatDevice device(options.device);
    ServerOptions server_options;
    server_options.fault = options.fault;
    server_options.record = record;
    server_options.trace = !options.quiet;
    Server server(pty.master(), device, server_options);

    if (!options.quiet)
        std::fprintf(stderr, "torvex-sim: serial %s, %s, fault %s\n", options.device.serial.c_str(),
                     options.device.activated ? "activated" : "not activated",
                     fault_mode_name(options.fault.mode));
    std::printf("ready %s\n", pty.terminal_path().c_str());
    std::fflush(stdout);

    int rc = server.run(signal_fd);
    pty.close();
    if (record) std::fclose(record);
    close(signal_fd);
    return rc;
}
