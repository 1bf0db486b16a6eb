// SPDX-License-Identifier: MIT
// The client's command line: global options, the technician's subcommands, and
// the raw export calls after them.
#pragma once

#include <string>
#include <vector>

#include "arguments.h"

namespace torvex::cli {

enum class Technician {
    kNone, kStatus, kConsult, kFind, kLogs, kActivate, kBlock, kUnblock, kChangeCode,
    kLastSession, kWindDown, kDoctor,
};

struct CommandLine {
    Invocation invocation;  // options; the raw calls when technician is kNone
    Technician technician = Technician::kNone;
    bool json = false;
    bool version = false;
    std::string help;       // non-empty: print it and stop
    std::string code_file;  // --code-file
    // Subcommand arguments.
    std::string output_file;    // logs -o
    std::string cnpj;           // activate
    int state_code = 35;        // activate --uf
    int sub_command = 1;        // activate --sub-command
    bool emergency = false;     // change-code --emergency
    std::string new_code_file;  // change-code --new-code-file
    std::string out_dir;        // wind-down --out
    bool block = false;         // wind-down --block
    bool yes = false;           // wind-down --yes
};

// False with a message when the arguments are wrong (exit status 64).
bool parse_command_line(const std::vector<std::string>& args, CommandLine& out, std::string& error);

// Whether a subcommand needs the activation code.
bool needs_code(Technician technician);

std::string usage_text();

}  // namespace torvex::cli
