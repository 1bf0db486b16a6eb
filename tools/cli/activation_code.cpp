// SPDX-License-Identifier: MIT
#include "activation_code.h"

#include "arguments.h"

namespace torvex::cli {

namespace {

// Takes the activation code from the first source that offers one: the code file, then an
// environment variable, then the prompt. A code file that is named decides alone: if it cannot be
// read or its first line is empty, the call fails and the other sources are not tried.
std::string first_line(const std::string& text) {
    std::string line = text.substr(0, text.find('\n'));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

}  // namespace

bool obtain_code(const CodeSources& sources, const std::string& variable,
                 const std::string& prompt_text, std::string& code, std::string& error) {
    if (!sources.code_file.empty()) {
        std::string text;
        if (!read_file(sources.code_file, text)) {
            error = "cannot read the code file " + sources.code_file;
            return false;
        }
        code = first_line(text);
        if (code.empty()) {
            error = "the code file " + sources.code_file + " has an empty first line";
            return false;
        }
        return true;
    }
    const char* from_environment = sources.environment ? sources.environment(variable.c_str()) : nullptr;
    // A variable that is set but empty counts as unset, so the prompt still gets its turn.
    if (from_environment && *from_environment) {
        code = from_environment;
        return true;
    }
    if (sources.prompt && sources.prompt(prompt_text, code) && !code.empty()) return true;
    error = "no activation code: give --code-file FILE or set " + variable +
            " (or run on a terminal to be asked for it)";
    return false;
}

}  // namespace torvex::cli
