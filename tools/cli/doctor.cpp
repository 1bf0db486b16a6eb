// SPDX-License-Identifier: MIT
#include "doctor.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "exchange.h"
#include "library_file.h"
#include "raw_calls.h"
#include "support/log_configuration.h"

namespace torvex::cli {

namespace {

// The library refuses a log file name of this many characters or more.
constexpr size_t kLogNameLimit = 100;

// The label and its colon are padded to nine columns, so "SAT:" gets five spaces and the texts
// line up. Flushing each line shows the findings so far while a slower check is still running.
void print_line(const char* label, const std::string& text) {
    std::printf("%-9s%s\n", (std::string(label) + ":").c_str(), text.c_str());
    std::fflush(stdout);
}

// Under discovery the findings hold no port name, so the verdict can only describe the port, not
// name it.
std::string port_name(const DoctorFindings& f) {
    return f.port.name.empty() ? std::string("the port discovery finds") : f.port.name;
}

// "COM5 (/dev/COM5)"; a path alone when the name is one.
std::string shown_port(const DoctorFindings& f) {
    return f.port_path == f.port.name ? f.port.name : f.port.name + " (" + f.port_path + ")";
}

std::string port_line(const DoctorFindings& f) {
    if (f.port.name.empty()) return std::string(source_text(f.port.source));
    return shown_port(f) + ", " + source_text(f.port.source);
}

// A problem already found replaces the whole line. The words "like this" rest on that:
// run_doctor() passes in the result of width_mismatch(), and a width is only reported when that
// result is empty.
std::string library_line(const std::string& path, const std::string& problem) {
    if (!problem.empty()) return problem;
    int width = library_file_width(path);
    if (width == 0) return path + ": not a library this client can read";
    return path + ", " + std::to_string(width) + "-bit like this " + platform::client_file_name();
}

// Accepts both separators: "logs/sat.log" gives "logs" and "sat.log" gives ".". For "/sat.log" the
// slash itself is kept, since cutting before it would leave an empty folder name.
std::string folder_of(const std::string& name) {
    size_t slash = name.find_last_of("/\\");
    if (slash == std::string::npos) return ".";
    return slash == 0 ? name.substr(0, 1) : name.substr(0, slash);
}

// Called only when the port did not open. A missing port counts as no port (3); one that is held,
// denied or failing counts as unusable (4). The return after the switch is there for kOpens, which
// doctor_verdict() does not send here.
DoctorVerdict port_verdict(const DoctorFindings& f) {
    const std::string port = shown_port(f);
    switch (f.check.state) {
        case platform::PortCheck::State::kMissing:
            return {kExitNoPort, "no SAT: the port " + port + " " + f.check.text + "; it was " +
                                     source_text(f.port.source)};
        case platform::PortCheck::State::kHeld:
            return {kExitPortUnusable, "the port " + port + " " + f.check.text +
                                           ": close that program, then try again"};
        case platform::PortCheck::State::kDenied:
        case platform::PortCheck::State::kFailed:
            return {kExitPortUnusable, "the port " + port + " " + f.check.text};
        case platform::PortCheck::State::kOpens: break;
    }
    return {kExitTransport, ""};
}

void ask_sat(const Options& options, const std::string& library_path, DoctorFindings& f,
             Charset charset) {
    // An empty path means discovery: no check was made, so f.check says nothing and the port
    // counts as usable.
    const bool port_usable = f.port_path.empty() || f.check.state == platform::PortCheck::State::kOpens;
    if (!f.library_problem.empty() || !port_usable) {
        // With both a library and a port problem, this line names the port, while the verdict
        // names the library.
        print_line("SAT", "not asked: " + std::string(port_usable ? "no library to ask with"
                                                                  : "the port cannot be opened"));
        return;
    }
    LoadedLibrary lib;
    std::string error;
    if (!lib.load(library_path, error)) {
        // The library line is already printed by now, so the reason is kept for the verdict, which
        // tests library_problem first.
        f.library_problem = error;
        print_line("SAT", "not asked: the library cannot be loaded");
        return;
    }
    // Declared after lib and so destroyed before it: the library stays loaded for as long as the
    // device exists.
    Device device(lib, false, false);
    apply_start_options(device, options);
    int session = options.session_mode == SessionMode::kCounter ? options.first_session : device.new_session();
    Exchange e = device.call("ConsultarSAT", {CallValue{session, ""}});
    // Set whatever the outcome, so silence from the SAT leads to "does not answer" and not to "was
    // not asked".
    f.asked = true;
    f.answer = e.response;
    // The stored message is already in display form, because doctor_verdict() puts it into its
    // text and has no charset to convert with.
    f.answer.message = display_text(e.response.message, charset);
    std::string said = e.response.status.empty() ? "" : e.response.status + " ";
    said += f.answer.message.empty() ? "(empty response)" : f.answer.message;
    print_line("SAT", "ConsultarSAT (session " + std::to_string(session) + "): " +
                          (e.response.outcome == Outcome::kTransport ? "no answer: " : "") + said);
}

}  // namespace

// The order of the tests matters: each finding means something only if the ones before it were
// good. A library that cannot be used hides the port's state, and a port that does not open hides
// the missing answer.
DoctorVerdict doctor_verdict(const DoctorFindings& f) {
    if (!f.library_problem.empty())
        return {kExitNoLibrary, "the library cannot be used: " + f.library_problem};
    if (!f.port_path.empty() && f.check.state != platform::PortCheck::State::kOpens)
        return port_verdict(f);
    if (!f.asked) return {kExitTransport, "the SAT was not asked"};
    switch (f.answer.outcome) {
        case Outcome::kSuccess: return {kExitSuccess, "the SAT answers on " + port_name(f)};
        // An error code from the SAT is still an answer, so the text says it answers and only the
        // exit status differs.
        case Outcome::kDeviceError:
            return {kExitDeviceError, "the SAT answers on " + port_name(f) + ", with " +
                                          f.answer.status + " " + f.answer.message};
        case Outcome::kTransport: break;
    }
    // Only discovery turns a port failure into "no port" (3). A named port that failed its check
    // was settled above, so from here on it is a SAT that does not answer (2).
    if (f.port.source == PortSource::kDiscovery && is_port_failure(f.answer))
        return {kExitNoPort, kNoPortHint};
    return {kExitTransport, "the SAT does not answer on " + port_name(f) + ": " +
                                (f.answer.message.empty() ? "(empty response)" : f.answer.message)};
}

std::string log_setting(const std::string& log_option, const std::string& configuration) {
    std::string name = log_option, source = "--log: ArquivoLog";
    // --log wins outright; the configuration is consulted only when the option is empty.
    if (name.empty()) {
        name = log_file_name_from_configuration(configuration.data(), configuration.size());
        source = "GeraArqLog/NomeArqLog in sattavio.ini";
    }
    if (name.empty()) return "off (no --log, and no GeraArqLog=1 with NomeArqLog in sattavio.ini)";
    std::error_code ignored;
    const std::string folder = folder_of(name);
    std::string out = name + " (" + source + "): its folder " + folder +
                      (std::filesystem::is_directory(folder, ignored) ? " exists" : " does not exist");
    // A name of 99 characters passes and one of 100 is refused. The size counts bytes, folder part
    // included.
    if (name.size() < kLogNameLimit)
        return out + "; " + std::to_string(name.size()) + " characters, within the limit of 99";
    return out + "; " + std::to_string(name.size()) +
           " characters, over the limit of 99: the library refuses the name";
}

int run_doctor(const Options& options, const std::string& library_path, Charset charset) {
    DoctorFindings f;
    const std::string configuration = configuration_text();
    f.port = choose_port(options.port, std::getenv("TORVEX_PORTA"), configuration);
    // Without a name, port_path stays empty and f.check keeps its defaults, which is why later
    // steps test port_path first.
    if (!f.port.name.empty()) {
        f.port_path = platform::port_device_path(f.port.name);
        f.check = platform::check_port(f.port_path);
    }
    print_line("port", port_line(f));
    print_line("device", f.port_path.empty() ? "not checked: no port named" : f.port_path + " " + f.check.text);
    f.library_problem = width_mismatch(library_path);
    print_line("library", library_line(library_path, f.library_problem));
    print_line("zlib", platform::zlib_finding(library_path));
    print_line("log", log_setting(options.log_file, configuration));
    // Runs last because it needs the port and library findings, and before the verdict because it
    // can still add a load error to them.
    ask_sat(options, library_path, f, charset);
    DoctorVerdict verdict = doctor_verdict(f);
    print_line("verdict", verdict.text);
    return verdict.exit_status;
}

}  // namespace torvex::cli
