// SPDX-License-Identifier: MIT
// torvex-cli: drives the torvex library from the command line, one process and
// one loaded library for a whole sequence of commands.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "activation_code.h"
#include "cli_app.h"
#include "doctor.h"
#include "library_file.h"
#include "port_choice.h"
#include "platform.h"
#include "raw_calls.h"
#include "technician.h"
#include "wind_down.h"

#ifndef TORVEX_VERSION
// Parses the command line, loads the library once and hands over to one of three runners: the
// doctor, a technician command or a sequence of raw calls. main goes in a fixed order, arguments,
// help and version, console, library, Device, so help needs no library, and the doctor leaves
// before the load and can run where loading fails. run_technician first gathers the activation
// code and the source of session numbers into a context for the command. The process exits with
// the runner's status, or with a usage or no-library status when it stops earlier.
#define TORVEX_VERSION "1.0.0"
#endif

using namespace torvex::cli;

namespace {

CodeSources code_sources(const std::string& code_file) {
    CodeSources sources;
    sources.code_file = code_file;
    // The environment and the terminal go in as functions, so nothing is read or asked while the
    // sources are being put together.
    sources.environment = [](const char* name) { return std::getenv(name); };
    sources.prompt = [](const std::string& prompt, std::string& code) {
        return platform::read_secret(prompt, code);
    };
    return sources;
}

// change-code's new code: --new-code-file, TORVEX_NEW_CODE, or asked twice.
bool new_code(const CommandLine& line, std::string& code, std::string& error) {
    const char* variable = std::getenv("TORVEX_NEW_CODE");
    // A variable that is set but empty counts as not set and leads to the questions below. With a
    // file or a filled variable the code is not asked twice.
    if (!line.new_code_file.empty() || (variable && *variable))
        return obtain_code(code_sources(line.new_code_file), "TORVEX_NEW_CODE", "", code, error);
    std::string again;
    // The order of the tests matters: a refused or empty first entry stops here without asking for
    // the repetition.
    if (!platform::read_secret("New activation code: ", code) || code.empty() ||
        !platform::read_secret("The new code again: ", again)) {
        error = "no new activation code: give --new-code-file FILE or set TORVEX_NEW_CODE "
                "(or run on a terminal to be asked for it)";
        return false;
    }
    // Both entries are typed with echo off, so a slip shows only by comparing them. code keeps the
    // first entry even on failure; callers must go by the result.
    if (again != code) {
        error = "the two new codes differ";
        return false;
    }
    return true;
}

// What to say after a port failure: that no port was named and none found, or
// which configured port did not open (the library says nothing more than "Erro
// ao tentar abrir a porta"); nothing for a port chosen with --port.
std::string port_failure_hint(const Options& options) {
    if (options.port) return "";
    // No port was chosen at this point, hence nullopt: the answer comes from the environment, the
    // configuration or discovery. TORVEX_PORTA=COM5 leads to "the port COM5, configured by
    // TORVEX_PORTA, did not open: ...".
    PortChoice port = choose_port(std::nullopt, std::getenv("TORVEX_PORTA"), configuration_text());
    if (port.source == PortSource::kDiscovery) return kNoPortHint;
    return "the port " + port.name + ", " + source_text(port.source) +
           ", did not open: torvex-cli doctor says why";
}

// last-session and wind-down call ConsultarUltimaSessaoFiscal, which a library of
// 24 exports lacks: refused before anything is asked or sent.
bool library_serves(Technician technician, const Device& device) {
    if (technician != Technician::kLastSession && technician != Technician::kWindDown) return true;
    return library_has(device, *find_command("ConsultarUltimaSessaoFiscal"));
}

int run_technician(const CommandLine& line, const Device& device, Charset charset) {
    if (!library_serves(line.technician, device)) return kExitNoLibrary;
    std::string code, error;
    // needs_code is tested first, so a command that needs no code never asks for one and runs with
    // code empty.
    if (needs_code(line.technician) &&
        !obtain_code(code_sources(line.code_file), "TORVEX_CODE", "Activation code: ", code, error)) {
        std::fprintf(stderr, "torvex-cli: %s\n", error.c_str());
        return kExitUsage;
    }
    const Options& options = line.invocation.options;
    // The next_session function below holds this counter by reference; it lives until the command
    // has returned, because each case returns straight from its run function.
    SessionCounter counter(options.first_session);
    TechnicianContext context{device, line.json, charset, nullptr};
    context.next_session = [&]() {
        // In counter mode the numbers run on from first_session; otherwise each request asks the
        // library for a new one.
        return options.session_mode == SessionMode::kCounter ? counter.take() : device.new_session();
    };
    // Comes before the switch so that the log file and the port are set when the command makes its
    // first call.
    apply_start_options(device, options);
    switch (line.technician) {
        case Technician::kStatus: return run_status(context, code);
        case Technician::kConsult: return run_consult(context);
        case Technician::kFind: return run_find(context, code);
        case Technician::kLogs: return run_logs(context, code, line.output_file);
        case Technician::kActivate:
            return run_activate(context, code, line.sub_command, line.cnpj, line.state_code);
        case Technician::kBlock: return run_block(context, code, true);
        case Technician::kUnblock: return run_block(context, code, false);
        case Technician::kChangeCode: {
            std::string replacement;
            // The current code is already in hand here; run_change_code starts only once the
            // replacement is complete, so a mistyped repetition changes nothing.
            if (!new_code(line, replacement, error)) {
                std::fprintf(stderr, "torvex-cli: %s\n", error.c_str());
                return kExitUsage;
            }
            return run_change_code(context, code, line.emergency, replacement);
        }
        case Technician::kLastSession: return run_last_session(context, code, options.save_document);
        case Technician::kWindDown:
            return run_wind_down(context, code, {line.out_dir, line.block, line.yes});
        // main sends the doctor and the raw calls elsewhere before it gets here, so neither
        // normally reaches the usage status below.
        case Technician::kDoctor:
        case Technician::kNone: break;
    }
    return kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) {
        std::fputs(usage_text().c_str(), stderr);
        return kExitUsage;
    }
    CommandLine line;
    std::string error;
    if (!parse_command_line(args, line, error)) {
        std::fprintf(stderr, "torvex-cli: %s\n(torvex-cli --help for the usage)\n", error.c_str());
        return kExitUsage;
    }
    // Help that was asked for goes to standard output and succeeds; the usage text for an empty
    // command line went to standard error with a usage status.
    if (!line.help.empty()) {
        std::fputs(line.help.c_str(), stdout);
        return kExitSuccess;
    }
    if (line.version) {
        std::printf("torvex-cli %s\n", TORVEX_VERSION);
        return kExitSuccess;
    }

    platform::prepare_console();
    const Options& options = line.invocation.options;
    // A charset given as an option wins; the console is asked only without one, and after
    // prepare_console has run.
    Charset charset = options.charset ? *options.charset : charset_for_codeset(platform::console_codeset());

    std::string path = options.library.empty() ? platform::default_library_path() : options.library;
    if (line.technician == Technician::kDoctor) return run_doctor(options, path, charset);
    // Must outlive device, which keeps only a reference to it.
    LoadedLibrary lib;
    if (!lib.load(path, error)) {
        // A wrong width explains a failed load better than the loader's message. When the widths
        // agree or cannot be read the text is empty, and the loader's error is shown.
        std::string other_width = width_mismatch(path);
        std::fprintf(stderr, "torvex-cli: %s\n", other_width.empty() ? error.c_str() : other_width.c_str());
        return kExitNoLibrary;
    }
    Device device(lib, platform::is_terminal(stderr), line.json);
    // Set here because the runners receive the Device as const.
    device.hint_port_failure(port_failure_hint(options));
    if (line.technician != Technician::kNone) return run_technician(line, device, charset);
    // Left out with JSON, where standard output must hold the JSON alone.
    if (!line.json) std::printf("-- library %s\n", path.c_str());
    return run_raw_calls(line.invocation, device, charset, line.json);
}
