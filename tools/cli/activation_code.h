// SPDX-License-Identifier: MIT
// Where the technician's commands take the activation code from: never the
// command line, which every user of the machine can read in the process list.
#pragma once

#include <functional>
#include <string>

namespace torvex::cli {

struct CodeSources {
    std::string code_file;                                    // --code-file
    std::function<const char*(const char*)> environment;      // getenv
    std::function<bool(const std::string&, std::string&)> prompt;  // echo off
};

// --code-file (its first line), else TORVEX_CODE (variable), else the prompt
// (prompt_text).  False with a message when none gives a code.
bool obtain_code(const CodeSources& sources, const std::string& variable,
                 const std::string& prompt_text, std::string& code, std::string& error);

}  // namespace torvex::cli
