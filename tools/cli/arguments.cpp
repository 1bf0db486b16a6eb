// SPDX-License-Identifier: MIT
#include "arguments.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

namespace torvex::cli {

namespace {

// Turns the words of the command line and of a script into Command values with typed arguments.
// parse_command_sequence cuts the words at "--" and gives each piece to parse_command, then sends
// a script's text through parse_script, which does the same line by line. The options must be
// settled first, because the session mode decides whether a session word is expected.
// $LAST_SALE_SESSION is only marked here and $LAST_KEY stays in the text until fill_last_key is
// called with a key. Failures return false with a message in error.
const char kLastSaleSession[] = "$LAST_SALE_SESSION";

// "--name=value" or "--name value"; false when the value is missing.
bool option_value(const std::vector<std::string>& args, size_t& i, const std::string& name,
                  std::string& value, bool& matched, std::string& error) {
    const std::string& arg = args[i];
    matched = false;
    if (arg == name) {
        matched = true;
        if (i + 1 >= args.size()) {
            error = name + " needs a value";
            return false;
        }
        // Moving i on consumes the value, so the caller's loop does not take it for a positional
        // word as well.
        value = args[++i];
        return true;
    }
    // Comparing one character more than the name takes in the equals sign, so a longer option that
    // merely starts with this name does not match.
    if (arg.compare(0, name.size() + 1, name + "=") == 0) {
        matched = true;
        value = arg.substr(name.size() + 1);
        return true;
    }
    return true;
}

// A relative @FILE of a script names a file beside the script.
std::string resolve_input(const std::string& file, const std::string& base_dir) {
    // A leading slash or backslash or a drive letter such as "C:" counts as absolute. Otherwise
    // "cfe.xml" with the base "jobs" becomes "jobs/cfe.xml".
    bool absolute = !file.empty() && (file[0] == '/' || file[0] == '\\' ||
                                      (file.size() > 1 && file[1] == ':'));
    return absolute || base_dir.empty() ? file : base_dir + "/" + file;
}

bool parse_argument(const std::string& word, Param param, const std::string& command,
                    const std::string& base_dir, Argument& out, std::string& error) {
    if (param == Param::kText) {
        // The doubled sign must be tested before the single one: "@@x" loses one character and
        // stays the literal text "@x", where the next branch would look for a file.
        if (word.compare(0, 2, "@@") == 0) {
            out.text = word.substr(1);
        } else if (!word.empty() && word[0] == '@') {
            out.file = resolve_input(word.substr(1), base_dir);
            if (!read_file(out.file, out.text)) {
                error = command + ": cannot read " + out.file;
                return false;
            }
        } else {
            out.text = word;
        }
        return true;
    }
    // This word is accepted for every parameter that is not a text, while "auto" below is accepted
    // for a session alone. In a text parameter both stay literal.
    if (word == kLastSaleSession) {
        out.kind = ArgKind::kLastSaleSession;
        return true;
    }
    if (param == Param::kSession && word == "auto") {
        out.kind = ArgKind::kNewSession;
        return true;
    }
    out.kind = ArgKind::kNumber;
    if (!parse_int(word, out.number)) {
        error = command + ": \"" + word + "\" is not a 32-bit number";
        return false;
    }
    return true;
}

}  // namespace

bool parse_session(const std::string& value, Options& options, std::string& error) {
    if (value == "auto") {
        options.session_mode = SessionMode::kAuto;
        return true;
    }
    // parse_int writes first_session only when it succeeds, so a refused value leaves the options
    // as they were.
    if (parse_int(value, options.first_session)) {
        options.session_mode = SessionMode::kCounter;
        return true;
    }
    error = "--session takes \"auto\" or a number";
    return false;
}

size_t fill_last_key(std::string& text, const std::string& key) {
    static const std::string placeholder = "$LAST_KEY";
    size_t count = 0;
    // The search goes on behind the inserted key, so text that came from the key is not searched
    // again and the loop ends even if the key contained the placeholder.
    for (size_t at = text.find(placeholder); at != std::string::npos;
         at = text.find(placeholder, at + key.size())) {
        text.replace(at, placeholder.size(), key);
        ++count;
    }
    return count;
}

bool parse_int(const std::string& text, int& value) {
    if (text.empty()) return false;
    errno = 0;
    char* end = nullptr;
    long long n = std::strtoll(text.c_str(), &end, 10);
    // errno catches what does not fit a long long, and the comparison what does not fit an int:
    // 3000000000 is refused here. *end refuses trailing characters, as in "12x", and a lone sign.
    if (errno || *end || n < INT_MIN || n > INT_MAX) return false;
    // strtoll skips leading blanks, so " 12" would pass without this look at the first character.
    // The empty text was turned away above.
    if (!(text[0] == '-' || text[0] == '+' || (text[0] >= '0' && text[0] <= '9'))) return false;
    value = static_cast<int>(n);
    return true;
}

bool read_file(const std::string& path, std::string& content) {
    // Binary mode keeps the bytes and line ends as they are, which is why first_line has to remove
    // a carriage return itself.
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

std::string parameter_summary(const CommandEntry& entry, SessionMode mode) {
    std::istringstream names(entry.summary);
    std::string out, name;
    for (size_t i = 0; i < entry.params.size() && names >> name; ++i) {
        // The name has already been taken from the summary at this point, so skipping the session
        // keeps names and params in step.
        if (entry.params[i] == Param::kSession && mode != SessionMode::kPositional) continue;
        if (!out.empty()) out += ' ';
        out += i < entry.required ? name : "[" + name + "]";
    }
    return out;
}

bool parse_command(const std::vector<std::string>& words, const Options& options, Command& out,
                   std::string& error, const std::string& base_dir) {
    out = Command{};
    out.entry = words.empty() ? nullptr : find_command(words[0]);
    if (!out.entry) {
        error = words.empty() ? "empty command" : "unknown command " + words[0] + " (see --help)";
        return false;
    }
    const CommandEntry& entry = *out.entry;
    std::vector<std::string> positional;
    for (size_t i = 1; i < words.size(); ++i) {
        bool matched = false;
        std::string value;
        // The option may stand anywhere among the arguments and is taken out before the positional
        // words are counted. If it is repeated, the last value wins.
        if (!option_value(words, i, "--save-base64", value, matched, error)) {
            error = entry.name + (": " + error);
            return false;
        }
        if (matched)
            out.save_document = value;
        else
            positional.push_back(words[i]);
    }

    bool fill_session = options.session_mode != SessionMode::kPositional;
    size_t next = 0;
    for (size_t i = 0; i < entry.params.size(); ++i) {
        Argument arg;
        // The session gets a marker and uses up no word. Hence the two counters: i walks the
        // parameters and next the given words, and args stays in the export's parameter order.
        if (entry.params[i] == Param::kSession && fill_session) {
            arg.kind = ArgKind::kOptionSession;
        } else if (next < positional.size()) {
            if (!parse_argument(positional[next++], entry.params[i], entry.name, base_dir, arg,
                                error))
                return false;
        } else if (i < entry.required) {
            error = std::string(entry.name) + " takes " + parameter_summary(entry, options.session_mode) +
                    " (too few arguments)";
            return false;
        } else {
            // args then ends early, so its size may be smaller than the number of parameters.
            break;  // optional ones left out
        }
        out.args.push_back(arg);
    }
    if (next < positional.size()) {
        error = std::string(entry.name) + " takes " + parameter_summary(entry, options.session_mode) +
                " (too many arguments: " + positional[next] + " ...)";
        return false;
    }
    return true;
}

bool split_script_line(const std::string& line, std::vector<std::string>& words,
                       std::string& error) {
    words.clear();
    size_t i = 0;
    const size_t n = line.size();
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (i < n) {
        while (i < n && blank(line[i])) ++i;
        // The # is looked at only where a word begins, so "a#b" stays one word and a quoted "#x"
        // is no comment.
        if (i >= n || line[i] == '#') break;
        std::string word;
        while (i < n && !blank(line[i])) {
            char c = line[i];
            if (c == '\'' || c == '"') {
                // Quotes may open in the middle of a word and are joined to what surrounds them:
                // a"b c"d gives "ab cd". An empty pair still yields a word, which is how a script
                // passes an empty text.
                size_t close = i + 1;
                while (close < n && line[close] != c) {
                    // Inside double quotes a backslash is dropped only before a quote or another
                    // backslash, so "C:\dir" keeps its own. Inside single quotes it is always
                    // literal.
                    if (c == '"' && line[close] == '\\' && close + 1 < n &&
                        (line[close + 1] == '"' || line[close + 1] == '\\'))
                        ++close;
                    word += line[close++];
                }
                if (close >= n) {
                    error = std::string("unterminated ") + c + " quote";
                    return false;
                }
                i = close + 1;
            } else {
                word += c;
                ++i;
            }
        }
        words.push_back(word);
    }
    return true;
}

bool parse_script(const std::string& text, const Options& options, std::vector<Command>& out,
                  std::string& error, const std::string& base_dir) {
    std::istringstream lines(text);
    std::string line;
    for (int number = 1; std::getline(lines, line); ++number) {
        std::vector<std::string> words;
        Command command;
        // A blank or comment line gives no words and is passed over, but it still counts in
        // number, so the message names the line as an editor shows it.
        if (!split_script_line(line, words, error) ||
            (!words.empty() && !parse_command(words, options, command, error, base_dir))) {
            error = "line " + std::to_string(number) + ": " + error;
            return false;
        }
        if (!words.empty()) out.push_back(std::move(command));
    }
    return true;
}

bool parse_charset(const std::string& value, Options& options, std::string& error) {
    if (value == "utf8" || value == "utf-8")
        options.charset = Charset::kUtf8;
    else if (value == "raw")
        options.charset = Charset::kRaw;
    else {
        error = "--charset takes utf8 or raw";
        return false;
    }
    return true;
}

bool parse_port(const std::string& value, Options& options, std::string& error) {
    int number = 0;
    if (!parse_int(value, number)) {
        error = "--port takes a number (5 for COM5)";
        return false;
    }
    options.port = number;
    return true;
}

namespace {

// --session N numbers the exports that take a session: the last must still be
// a 32-bit number.
bool counter_fits(const Invocation& invocation, std::string& error) {
    const Options& o = invocation.options;
    if (o.session_mode != SessionMode::kCounter) return true;
    long long numbered = 0;
    for (const Command& command : invocation.commands)
        for (const Argument& arg : command.args)
            if (arg.kind == ArgKind::kOptionSession) ++numbered;
    if (numbered == 0 || o.first_session + numbered - 1 <= INT_MAX) return true;
    error = "--session " + std::to_string(o.first_session) + ": " + std::to_string(numbered) +
            " exports would be numbered past 2147483647";
    return false;
}

}  // namespace

bool parse_command_sequence(const std::vector<std::string>& args, Invocation& out,
                            std::string& error) {
    Options& o = out.options;
    size_t i = 0;
    while (i < args.size() && args[i] == "--") ++i;
    if (i < args.size() && args[i].size() > 1 && args[i][0] == '-') {
        error = "unknown option " + args[i];
        return false;
    }
    // Commands separated by "--".
    std::vector<std::string> words;
    for (;; ++i) {
        if (i >= args.size() || args[i] == "--") {
            if (!words.empty()) {
                Command command;
                if (!parse_command(words, o, command, error)) return false;
                out.commands.push_back(std::move(command));
                words.clear();
            }
            if (i >= args.size()) break;
        } else {
            words.push_back(args[i]);
        }
    }

    if (!o.script.empty()) {
        std::string text;
        if (!read_file(o.script, text)) {
            error = "cannot read the script " + o.script;
            return false;
        }
        size_t slash = o.script.find_last_of("/\\");
        std::string script_dir = slash == std::string::npos ? "" : o.script.substr(0, slash);
        if (!parse_script(text, o, out.commands, error, script_dir)) {
            error = o.script + ", " + error;
            return false;
        }
    }
    if (out.commands.empty()) {
        error = "no command given";
        return false;
    }
    return counter_fits(out, error);
}

}  // namespace torvex::cli
