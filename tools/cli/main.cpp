// torvex-cli: drives libtorvex.so from the command line, one process and one
// loaded library for a whole sequence of commands.
#include <clocale>
#include <cstdio>
#include <cstring>
#include <langinfo.h>
#include <limits.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "arguments.h"
#include "commands.h"
#include "cp1252.h"

using namespace torvex::cli;

namespace {

const char kUsageHead[] =
    "usage: torvex-cli [OPTIONS] COMMAND [ARGS...] [-- COMMAND [ARGS...]]...\n"
    "       torvex-cli [OPTIONS] --script FILE\n"
    "\n"
    "Loads libtorvex.so and calls its exports in turn, printing each response text\n"
    "and the last-error record (CodigoErro) after every exchange with the SAT.\n"
    "\n"
    "Options (before the first command):\n"
    "  --lib PATH            library to load (default: libtorvex.so beside torvex-cli)\n"
    "  --port N              AbreSerialSAT(N) first: use COM<N> (else automatic discovery)\n"
    "  --log FILE            ArquivoLog(FILE) first: the library logs to FILE\n"
    "  --session auto|N      the commands take no session argument: each gets a fresh\n"
    "                        GeraNumeroSessao() (auto), or N, N+1, ... in turn\n"
    "  --save-base64 FILE    after each command that decodes a document (EnviarDadosVenda,\n"
    "                        CancelarUltimaVenda, ExtrairLogs) write Base64ToAscii() to FILE\n"
    "  --script FILE         read commands from FILE, one per line; # starts a comment,\n"
    "                        '...' and \"...\" quote (\"\" is an empty text)\n"
    "  --full                print long response fields whole (default: shortened)\n"
    "  --charset utf8|raw    how to print the library's Windows-1252 texts (default:\n"
    "                        UTF-8 unless the locale names another 8-bit charset)\n"
    "  --help                this text\n"
    "\n"
    "Arguments:\n"
    "  SESSION               a number, or auto for GeraNumeroSessao()\n"
    "  number                decimal, 32-bit\n"
    "  text                  as given; @FILE for the content of FILE, @@x for the text @x\n"
    "  $LAST_KEY             in a text or an @FILE's content: the access key (CFe + 44\n"
    "                        digits) from the response of the last sale that had one\n"
    "  $LAST_SALE_SESSION    the session number of that sale\n"
    "  --save-base64 FILE    among a command's arguments: write Base64ToAscii() to FILE\n"
    "                        after that command\n"
    "\n"
    "Commands:\n";

const char kUsageTail[] =
    "\n"
    "Examples:\n"
    "  torvex-cli --port 5 ConsultarSAT 123\n"
    "  torvex-cli --port 5 --session auto ConsultarStatusOperacional 12345678 -- \\\n"
    "      EnviarDadosVenda 12345678 @venda.xml --save-base64 cfe.xml -- \\\n"
    "      CancelarUltimaVenda 12345678 '$LAST_KEY' @cancelamento.xml\n"
    "\n"
    "Exit status: 0 once the library is loaded, whatever the device answers;\n"
    "2 for wrong arguments; 1 when the library cannot be loaded.\n";

void print_usage(std::FILE* to) {
    std::fputs(kUsageHead, to);
    for (const CommandEntry& entry : command_table()) {
        std::string params = parameter_summary(entry, SessionMode::kPositional);
        if (params.empty())
            std::fprintf(to, "  %s\n", entry.name);
        else
            std::fprintf(to, "  %-30s %s\n", entry.name, params.c_str());
    }
    std::fputs(kUsageTail, to);
}

std::string default_library_path() {
    char self[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return "libtorvex.so";
    self[n] = '\0';
    std::string dir(self);
    dir.erase(dir.rfind('/') + 1);
    return dir + "libtorvex.so";
}

// "CFe" followed by 44 digits.
bool is_access_key(const std::string& field) {
    if (field.size() != 47 || field.compare(0, 3, "CFe") != 0) return false;
    for (size_t i = 3; i < field.size(); ++i)
        if (field[i] < '0' || field[i] > '9') return false;
    return true;
}

std::vector<std::string> split_fields(const std::string& text) {
    std::vector<std::string> fields(1);
    for (char c : text) {
        if (c == '|')
            fields.emplace_back();
        else
            fields.back() += c;
    }
    return fields;
}

class Runner {
public:
    Runner(const Options& options, const LoadedLibrary& lib, Charset charset)
        : options_(options), lib_(lib), charset_(charset), next_counter_(options.first_session) {}

    void start() {
        if (!options_.log_file.empty()) {
            std::printf("-- ArquivoLog(\"%s\")\n", options_.log_file.c_str());
            std::vector<CallValue> v(1);
            v[0].text = options_.log_file;
            call(*find_command("ArquivoLog"), v);
        }
        if (options_.port) {
            std::vector<CallValue> v(1);
            v[0].number = *options_.port;
            int rc = call(*find_command("AbreSerialSAT"), v).number;
            std::printf("-- AbreSerialSAT(%d) = %d\n", *options_.port, rc);
        }
    }

    void run(const Command& command, size_t step, size_t steps) {
        const CommandEntry& entry = *command.entry;
        std::vector<CallValue> values;
        std::string shown;
        for (size_t i = 0; i < command.args.size(); ++i) {
            values.push_back(resolve(command.args[i], shown));
        }
        std::printf("\n== %zu/%zu %s%s\n", step, steps, entry.name, shown.c_str());
        CallOutcome out = call(entry, values);
        show(entry, out);
        if (entry.returns == Returns::kResponse || entry.returns == Returns::kOwnedBlock)
            show_error_record();
        if (std::strcmp(entry.name, "EnviarDadosVenda") == 0 && out.has_text)
            remember_sale(out.text, values[0].number);

        std::string save = command.save_document;
        if (save.empty() && entry.fills_document) save = options_.save_document;
        if (!save.empty()) save_document(save);
    }

private:
    CallOutcome call(const CommandEntry& entry, const std::vector<CallValue>& values) {
        std::fflush(stdout);  // the library may write to the same standard output
        CallOutcome out = lib_.call(entry, values);
        std::fflush(stdout);
        return out;
    }

    CallValue resolve(const Argument& arg, std::string& shown) {
        CallValue v;
        switch (arg.kind) {
            case ArgKind::kText: {
                v.text = arg.text;
                size_t filled = fill_last_key(v.text, last_key_);
                if (!arg.file.empty())
                    shown += " @" + arg.file + " (" + std::to_string(v.text.size()) + " bytes)";
                else
                    shown += " \"" + shorten(display_text(v.text, Charset::kRaw), 60) + "\"";
                if (filled)
                    shown += last_key_.empty() ? " [$LAST_KEY empty: no sale has returned a key]"
                                               : " [$LAST_KEY filled in]";
                return v;
            }
            case ArgKind::kNumber:
                v.number = arg.number;
                shown += " " + std::to_string(v.number);
                return v;
            case ArgKind::kNewSession:
            case ArgKind::kOptionSession:
                if (arg.kind == ArgKind::kOptionSession && options_.session_mode == SessionMode::kCounter)
                    v.number = next_counter_++;
                else
                    v.number = lib_.new_session();
                shown += " " + std::to_string(v.number);
                return v;
            case ArgKind::kLastSaleSession:
                v.number = last_sale_session_;
                shown += " " + std::to_string(v.number) + " [$LAST_SALE_SESSION";
                shown += last_key_.empty() ? ": no sale yet]" : "]";
                return v;
        }
        return v;
    }

    std::string shorten(const std::string& text, size_t limit) const {
        if (options_.full || text.size() <= limit) return text;
        return text.substr(0, limit / 2) + "...[" + std::to_string(text.size()) + " characters]";
    }

    // Long fields (Base64 documents, signatures) are cut for the terminal.
    std::string readable_response(const std::string& text) const {
        std::string out;
        std::vector<std::string> fields = split_fields(text);
        for (size_t i = 0; i < fields.size(); ++i) {
            if (i) out += '|';
            out += shorten(display_text(fields[i], charset_), 120);
        }
        return out;
    }

    void show(const CommandEntry& entry, const CallOutcome& out) {
        switch (entry.returns) {
            case Returns::kResponse:
                if (!out.has_text) {
                    std::printf("   response  : (null)\n");
                    return;
                }
                std::printf("   response  : %s\n", readable_response(out.text).c_str());
                if (split_fields(out.text).size() > 1)
                    std::printf("   fields    : %zu\n", split_fields(out.text).size());
                return;
            case Returns::kOwnedBlock:
                std::printf("   result    : %s\n",
                            out.has_text ? ("\"" + display_text(out.text, charset_) + "\"").c_str()
                                         : "(null)");
                return;
            case Returns::kInt:
                std::printf("   result    : %d\n", out.number);
                return;
            case Returns::kNothing:
                std::printf("   done\n");
                return;
            case Returns::kErrorRecord:
                std::printf("   CodigoErro: %d \"%s\"\n", out.number,
                            display_text(out.text, charset_).c_str());
                return;
            case Returns::kDocument:
                // The document carries its own encoding (an XML declaration): as is.
                std::printf("   document  : %zu bytes\n", out.text.size());
                if (!out.text.empty()) {
                    std::fwrite(out.text.data(), 1, out.text.size(), stdout);
                    if (out.text.back() != '\n') std::fputc('\n', stdout);
                }
                return;
        }
    }

    void show_error_record() {
        int code = 0;
        std::string text;
        lib_.error_record(code, text);
        std::printf("   CodigoErro: %d \"%s\"\n", code, display_text(text, charset_).c_str());
    }

    void remember_sale(const std::string& response, int session) {
        std::vector<std::string> fields = split_fields(response);
        if (fields.size() > 8 && is_access_key(fields[8])) {
            last_key_ = fields[8];
            last_sale_session_ = session;
            std::printf("   access key: %s (as $LAST_KEY; session %d as $LAST_SALE_SESSION)\n",
                        last_key_.c_str(), session);
        }
    }

    void save_document(const std::string& path) {
        std::string document = lib_.document();
        std::FILE* f = std::fopen(path.c_str(), "wb");
        bool ok = f && std::fwrite(document.data(), 1, document.size(), f) == document.size();
        if (f && std::fclose(f) != 0) ok = false;
        if (ok)
            std::printf("   Base64ToAscii: %zu bytes saved to %s\n", document.size(), path.c_str());
        else
            std::fprintf(stderr, "torvex-cli: cannot write %s\n", path.c_str());
    }

    const Options& options_;
    const LoadedLibrary& lib_;
    Charset charset_;
    int next_counter_;
    std::string last_key_;
    int last_sale_session_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    Invocation invocation;
    std::string error;
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) {
        print_usage(stderr);
        return 2;
    }
    if (!parse_arguments(args, invocation, error)) {
        std::fprintf(stderr, "torvex-cli: %s\n(torvex-cli --help for the usage)\n", error.c_str());
        return 2;
    }
    const Options& options = invocation.options;
    if (options.help) {
        print_usage(stdout);
        return 0;
    }

    std::setlocale(LC_CTYPE, "");
    Charset charset = options.charset ? *options.charset : charset_for_codeset(nl_langinfo(CODESET));

    std::string path = options.library.empty() ? default_library_path() : options.library;
    LoadedLibrary lib;
    if (!lib.load(path, error)) {
        std::fprintf(stderr, "torvex-cli: %s\n", error.c_str());
        return 1;
    }
    std::printf("-- library %s\n", path.c_str());

    Runner runner(options, lib, charset);
    runner.start();
    for (size_t i = 0; i < invocation.commands.size(); ++i)
        runner.run(invocation.commands[i], i + 1, invocation.commands.size());
    std::fflush(stdout);
    return 0;
}
