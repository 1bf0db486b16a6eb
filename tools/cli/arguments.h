// SPDX-License-Identifier: MIT
// The client's command line and script files.
#pragma once

#include <climits>
#include <optional>
#include <string>
#include <vector>

#include "commands.h"
#include "cp1252.h"

namespace torvex::cli {

enum class ArgKind {
    kText,             // literal text or a file's content (@FILE); $LAST_KEY in it
                       // becomes the access key of the last sale that returned one
    kNumber,
    kNewSession,       // "auto": a fresh number from GeraNumeroSessao
    kOptionSession,    // left out because --session was given
    kLastSaleSession,  // $LAST_SALE_SESSION: the session number of that sale
};

struct Argument {
    ArgKind kind = ArgKind::kText;
    std::string text;
    int number = 0;
    std::string file;  // for @FILE: the file it was read from
};

struct Command {
    const CommandEntry* entry = nullptr;
    std::vector<Argument> args;  // in the export's parameter order; may be short
    std::string save_document;   // --save-base64 FILE given with this command
};

enum class SessionMode {
    kPositional,  // every command takes its session number as an argument
    kAuto,        // --session auto: GeraNumeroSessao before each command
    kCounter,     // --session N: N, N+1, ... for the commands in turn
};

struct Options {
    bool help = false;
    std::string library;  // empty: libtorvex.so beside the executable
    std::optional<int> port;
    std::string log_file;
    SessionMode session_mode = SessionMode::kPositional;
    int first_session = 0;
    std::string save_document;  // default --save-base64 for document-filling commands
    std::string script;
    bool full = false;
    std::optional<Charset> charset;  // unset: chosen from the locale
};

// --session N's numbers: N, N+1, ... for the commands in turn.  A command line
// whose exports would number past 2147483647 is refused (parse_command_sequence);
// should more be taken, the last number stays.
class SessionCounter {
public:
    explicit SessionCounter(int first) : next_(first) {}
    int take() {
        int n = next_;
        if (next_ < INT_MAX) ++next_;
        return n;
    }

private:
    int next_;
};

struct Invocation {
    Options options;
    std::vector<Command> commands;  // the command line's, then the script's
};

// Parses argv[1..] for the raw calls (cli_app.cpp: options, then the commands);
// false with a message when the arguments are wrong.  Reads @FILE arguments and
// the script file.
bool parse_arguments(const std::vector<std::string>& args, Invocation& out, std::string& error);

// The commands after the options: "NAME ARGS... [-- NAME ARGS...]...", then the
// script's (out.options already filled in).
bool parse_command_sequence(const std::vector<std::string>& args, Invocation& out,
                            std::string& error);

// Option values checked and stored in options.
bool parse_charset(const std::string& value, Options& options, std::string& error);
bool parse_port(const std::string& value, Options& options, std::string& error);
bool parse_session(const std::string& value, Options& options, std::string& error);

// One command's words (name first) into a call.
// base_dir: where a relative @FILE is looked for (empty: the current directory).
bool parse_command(const std::vector<std::string>& words, const Options& options, Command& out,
                   std::string& error, const std::string& base_dir = "");

// The words of one script line: blanks separate, '...' and "..." quote (with \" and
// \\ inside double quotes), a word starting with # begins a comment.
bool split_script_line(const std::string& line, std::vector<std::string>& words,
                       std::string& error);

// A script's text, one command per line; relative @FILE names are taken from
// base_dir, the script's own folder.
bool parse_script(const std::string& text, const Options& options, std::vector<Command>& out,
                  std::string& error, const std::string& base_dir = "");

// "SESSION CODE SALE_XML" for the usage text and error messages; optional ones in
// brackets, the session left out when --session fills it in.
std::string parameter_summary(const CommandEntry& entry, SessionMode mode);

// Replaces every "$LAST_KEY" in text with key; the number of replacements.
size_t fill_last_key(std::string& text, const std::string& key);

bool parse_int(const std::string& text, int& value);
bool read_file(const std::string& path, std::string& content);

}  // namespace torvex::cli
