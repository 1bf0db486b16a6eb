// SPDX-License-Identifier: MIT
// torvex-cli doctor: what a technician checks, one line each, then a verdict.
// It reads the port's configuration as the library does, opens the port as the
// library does, looks at the library file and its zlib, at the log setting, and
// last asks the SAT ConsultarSAT.  Exit status 0 only when the SAT answered.
#pragma once

#include <string>

#include "arguments.h"
#include "platform.h"
#include "port_choice.h"
#include "responses.h"

namespace torvex::cli {

// The doctor's own exit statuses, beside 0 (answered), 1 (answered with another
// code), 2 (the port opened, no answer) and 69 (no library to load).
constexpr int kExitNoPort = 3;          // none named and none found, or it does not exist
constexpr int kExitPortUnusable = 4;    // held by another program, or not allowed

// What the doctor found, for its verdict.
struct DoctorFindings {
    PortChoice port;
    std::string port_path;       // empty for discovery
    platform::PortCheck check;   // meaningful when port_path is set
    std::string library_problem; // the other width, or why it cannot be loaded
    bool asked = false;          // ConsultarSAT was sent
    Response answer;
};

struct DoctorVerdict {
    int exit_status;
    std::string text;
};

DoctorVerdict doctor_verdict(const DoctorFindings& findings);

// The log line: "sat.log (GeraArqLog/NomeArqLog in sattavio.ini): its folder .
// exists; 7 characters, within the limit of 99".  log_option: --log.
std::string log_setting(const std::string& log_option, const std::string& configuration);

// The whole run: the lines on standard output, the exit status returned.
int run_doctor(const Options& options, const std::string& library_path, Charset charset);

}  // namespace torvex::cli
