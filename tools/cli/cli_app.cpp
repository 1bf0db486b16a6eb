// SPDX-License-Identifier: MIT
#include "cli_app.h"

#include <CLI/CLI.hpp>

namespace torvex::cli {

namespace {

const char kUsageHead[] =
    "usage: torvex-cli [OPTIONS] SUBCOMMAND [SUBCOMMAND OPTIONS]\n"
    "       torvex-cli [OPTIONS] EXPORT [ARGS...] [-- EXPORT [ARGS...]]...\n"
    "       torvex-cli [OPTIONS] --script FILE\n"
    "\n"
    "Drives a SAT through the torvex library (loaded at run time, as a POS program\n"
    "loads it).\n"
    "\n"
    "Subcommands, for technicians (activation code from --code-file, TORVEX_CODE or\n"
    "a prompt with echo off; the session number from GeraNumeroSessao):\n"
    "  status                the operational status as a table: serial number, network,\n"
    "                        memory, versions, dates, last CF-e, state\n"
    "  consult               ConsultarSAT: is the SAT there and answering\n"
    "  find                  every SAT on the USB bus with its port and serial number\n"
    "  logs -o FILE          the device's log saved to FILE, its size shown\n"
    "  activate --cnpj CNPJ [--uf 35] [--sub-command 1]\n"
    "                        AtivarSAT\n"
    "  block, unblock        BloquearSAT, DesbloquearSAT\n"
    "  change-code [--emergency] [--new-code-file FILE]\n"
    "                        TrocarCodigoDeAtivacao; the new code from the file,\n"
    "                        TORVEX_NEW_CODE or a prompt (asked twice)\n"
    "  last-session [--save-base64 FILE]\n"
    "                        ConsultarUltimaSessaoFiscal: the reply of the last sale or\n"
    "                        cancellation; its CF-e saved to FILE\n"
    "  wind-down --out DIR [--block --yes]\n"
    "                        retiring a SAT: the CF-e still waiting for the SEFAZ, the\n"
    "                        log (DIR/log.txt) and the last CF-e (DIR/last-cfe.xml) kept,\n"
    "                        BloquearSAT when nothing waits and --block --yes are given,\n"
    "                        DIR/report.json and DIR/report.txt; exit 0 blocked and\n"
    "                        nothing waiting, 3 CF-e waiting, 4 not blocked, 2 no answer\n"
    "  doctor                what a technician checks, one line each: the port that\n"
    "                        would be used and why, whether it opens or who holds it,\n"
    "                        the library's width, zlib, the log setting, ConsultarSAT;\n"
    "                        then a verdict (exit status: see below)\n"
    "  SUBCOMMAND --help     that subcommand's options\n"
    "\n"
    "Options (before or after a subcommand; before the first export):\n"
    "  --lib PATH            library to load (default: the one beside torvex-cli)\n"
    "  --port N              AbreSerialSAT(N) first: use COM<N>; without it, the port that\n"
    "                        TORVEX_PORTA or PortaSAT=NAME in sattavio.ini (the current\n"
    "                        folder) names, else the SAT found on the USB bus\n"
    "  --log FILE            ArquivoLog(FILE) first: the library logs to FILE; the log\n"
    "                        holds every request and response (CF-e and customer data\n"
    "                        included): keep it private\n"
    "  --code-file FILE      the activation code is the first line of FILE\n"
    "  --json                print JSON on standard output: the named response fields\n"
    "  --session auto|N      the exports take no session argument: each gets a fresh\n"
    "                        GeraNumeroSessao() (auto), or N, N+1, ... in turn\n"
    "  --save-base64 FILE    after each export that decodes a document (EnviarDadosVenda,\n"
    "                        CancelarUltimaVenda, ExtrairLogs, ConsultarUltimaSessaoFiscal)\n"
    "                        write Base64ToAscii() to FILE\n"
    "  --script FILE         read exports from FILE, one per line; # starts a comment,\n"
    "                        '...' and \"...\" quote (\"\" is an empty text)\n"
    "  --full                print long response fields whole (default: shortened)\n"
    "  --charset utf8|raw    how to print the library's Windows-1252 texts (default:\n"
    "                        UTF-8 unless the locale names another 8-bit charset)\n"
    "  --version             the client's version\n"
    "  --help                this text\n"
    "\n"
    "Arguments of the exports:\n"
    "  SESSION               a number, or auto for GeraNumeroSessao()\n"
    "  CODE                  the activation code as a text: it shows in the process list\n"
    "                        (ps) to every user of the machine; prefer the subcommands,\n"
    "                        or @FILE\n"
    "  number                decimal, 32-bit\n"
    "  text                  as given; @FILE for the content of FILE, @@x for the text @x\n"
    "  $LAST_KEY             in a text or an @FILE's content: the access key (CFe + 44\n"
    "                        digits) from the response of the last sale that had one\n"
    "  $LAST_SALE_SESSION    the session number of that sale\n"
    "  --save-base64 FILE    among an export's arguments: write Base64ToAscii() to FILE\n"
    "                        after that export\n"
    "\n"
    "Exports (time limit of the exchange):\n";

const char kUsageTail[] =
    "\n"
    "Examples:\n"
    "  TORVEX_CODE=12345678 torvex-cli --port 5 status\n"
    "  torvex-cli --port 5 ConsultarSAT 123\n"
    "  torvex-cli --port 5 --session auto ConsultarStatusOperacional 12345678 -- \\\n"
    "      EnviarDadosVenda 12345678 @venda.xml --save-base64 cfe.xml -- \\\n"
    "      CancelarUltimaVenda 12345678 '$LAST_KEY' @cancelamento.xml\n"
    "\n"
    "sattavio.ini in the current directory (read by the library):\n"
    "  EsperaAntesDoEnvio=N  the quiet time on the line before each request, in ms\n"
    "                        (0 to 100, default 100; 0: send at once)\n"
    "\n"
    "Exit status:\n"
    "   0  success: every SAT response had a success code (NN000)\n"
    "   1  a device error: the SAT answered with another code (06002, 08098, ...)\n"
    "   2  a transport failure: the port did not open, no complete reply came in\n"
    "      time, or the library answered for itself (\"Erro ao tentar abrir a porta\",\n"
    "      \"NNNNNN|9999|...\", an empty response); find: no SAT found\n"
    "  64  wrong arguments, an unreadable input file or no activation code\n"
    "  69  the library cannot be loaded or lacks an export (a library of 24 exports\n"
    "      lacks ConsultarUltimaSessaoFiscal: last-session, wind-down and that export)\n"
    "  73  an output file cannot be written\n"
    "With several exports, the worst of them counts (2 over 1 over 0).\n"
    "doctor: 0 the SAT answered, 1 it answered with another code, 2 the port opens and\n"
    "   the SAT does not answer, 3 no port (none named or found, or it does not exist),\n"
    "   4 the port is held by another program or not allowed, 69 no usable library.\n";

// Integer division rounds down, so 45000 gives "45 s" and 120000 gives "2 min", but 90000 would
// show as "1 min". Zero gives an empty text, and usage_text then leaves out the brackets.
std::string limit_text(int limit_ms) {
    if (limit_ms == 0) return "";
    if (limit_ms < 60000) return std::to_string(limit_ms / 1000) + " s";
    return std::to_string(limit_ms / 60000) + " min";
}

// The main app drops its help flag before the subcommands are created, so they inherit none and
// each is given its own here. CLI11 answers this flag by throwing CallForHelp.
void add_help(CLI::App* sub) { sub->set_help_flag("-h,--help", "this subcommand's options"); }

void add_wind_down_options(CLI::App* sub, CommandLine& out) {
    sub->add_option("--out", out.out_dir, "folder for log.txt, last-cfe.xml and the report")
        ->required();
    sub->add_flag("--block", out.block, "block the SAT when no CF-e waits for the SEFAZ");
    sub->add_flag("--yes", out.yes, "confirm --block");
}

}  // namespace

std::string usage_text() {
    std::string out = kUsageHead;
    for (const CommandEntry& entry : command_table()) {
        // The positional mode is used whatever --session says, so that the help shows the session
        // argument too.
        std::string params = parameter_summary(entry, SessionMode::kPositional);
        std::string limit = limit_text(entry.time_limit_ms);
        std::string text = params + (limit.empty() ? "" : "  (" + limit + ")");
        // snprintf cuts a longer line to 255 characters, and the line break at its end would be
        // lost with the rest. A table entry has to stay below that, name and padding included.
        char line[256];
        // Without parameters or a limit the short form avoids padding the name with trailing
        // blanks.
        if (text.empty())
            std::snprintf(line, sizeof line, "  %s\n", entry.name);
        else
            std::snprintf(line, sizeof line, "  %-30s %s\n", entry.name, text.c_str());
        out += line;
    }
    out +=
        "ConfiguraTimeout accepts a value and changes no limit.  A reply still arriving\n"
        "at the limit is waited for as long as it can still complete.\n";
    return out + kUsageTail;
}

bool needs_code(Technician technician) {
    return technician != Technician::kNone && technician != Technician::kConsult &&
           technician != Technician::kDoctor;
}

bool parse_command_line(const std::vector<std::string>& args, CommandLine& out, std::string& error) {
    out = CommandLine{};
    Options& o = out.invocation.options;
    CLI::App app{"torvex-cli", "torvex-cli"};
    app.set_help_flag();
    bool help = false;
    std::string port, session, charset;
    app.add_flag("-h,--help", help);
    app.add_flag("--version", out.version);
    app.add_flag("--json", out.json);
    app.add_flag("--full", o.full);
    app.add_option("--lib", o.library);
    app.add_option("--port", port);
    app.add_option("--log", o.log_file);
    app.add_option("--session", session);
    app.add_option("--save-base64", o.save_document);
    app.add_option("--script", o.script);
    app.add_option("--charset", charset);
    app.add_option("--code-file", out.code_file);
    app.prefix_command();

    struct Sub {
        const char* name;
        const char* description;
        Technician technician;
        CLI::App* app;
    };
    Sub subs[] = {
        {"status", "ConsultarStatusOperacional as a table", Technician::kStatus, nullptr},
        {"consult", "ConsultarSAT", Technician::kConsult, nullptr},
        {"find", "every SAT on the USB bus with its port (GetMapaPortasSAT)", Technician::kFind, nullptr},
        {"logs", "the device log to a file (ExtrairLogs)", Technician::kLogs, nullptr},
        {"activate", "AtivarSAT", Technician::kActivate, nullptr},
        {"block", "BloquearSAT", Technician::kBlock, nullptr},
        {"unblock", "DesbloquearSAT", Technician::kUnblock, nullptr},
        {"change-code", "TrocarCodigoDeAtivacao", Technician::kChangeCode, nullptr},
        {"last-session", "the last sale or cancellation (ConsultarUltimaSessaoFiscal)",
         Technician::kLastSession, nullptr},
        {"wind-down", "the device side of retiring a SAT, with a report", Technician::kWindDown,
         nullptr},
        {"doctor", "what a technician checks, one line each, and a verdict", Technician::kDoctor, nullptr},
    };
    for (Sub& sub : subs) {
        sub.app = app.add_subcommand(sub.name, sub.description);
        sub.app->fallthrough();
        sub.app->prefix_command(false);
        add_help(sub.app);
        switch (sub.technician) {
            case Technician::kLogs:
                sub.app->add_option("-o,--output", out.output_file, "file for the device log")->required();
                break;
            case Technician::kActivate:
                sub.app->add_option("--cnpj", out.cnpj, "the taxpayer's CNPJ (14 digits)")->required();
                sub.app->add_option("--uf", out.state_code, "the state's IBGE code (35: São Paulo)")
                    ->capture_default_str();
                sub.app->add_option("--sub-command", out.sub_command,
                                    "1 SEFAZ certificate, 2 ICP-Brasil, 3 renewal")
                    ->capture_default_str();
                break;
            case Technician::kChangeCode:
                sub.app->add_flag("--emergency", out.emergency,
                                  "the current code given is the emergency code (option 2)");
                sub.app->add_option("--new-code-file", out.new_code_file,
                                    "the new code is the first line of this file");
                break;
            case Technician::kWindDown: add_wind_down_options(sub.app, out); break;
            default: break;
        }
    }

    std::vector<std::string> reversed(args.rbegin(), args.rend());
    try {
        app.parse(reversed);
    } catch (const CLI::CallForHelp&) {
        for (const Sub& sub : subs)
            if (sub.app->parsed()) out.help = sub.app->help();
        if (out.help.empty()) out.help = usage_text();
        return true;
    } catch (const CLI::ArgumentMismatch& e) {
        // "--port: 1 required TEXT missing"
        std::string what = e.what();
        error = what.substr(0, what.find(':')) + " needs a value";
        return false;
    } catch (const CLI::ParseError& e) {
        error = e.what();
        return false;
    }
    if (help) {
        out.help = usage_text();
        return true;
    }
    if (out.version) return true;
    if (!port.empty() && !parse_port(port, o, error)) return false;
    if (!session.empty() && !parse_session(session, o, error)) return false;
    if (!charset.empty() && !parse_charset(charset, o, error)) return false;

    for (const Sub& sub : subs)
        if (sub.app->parsed()) out.technician = sub.technician;
    if (out.technician != Technician::kNone) {
        if (!app.remaining(true).empty()) {
            error = "unexpected arguments after the subcommand: " + app.remaining(true).front();
            return false;
        }
        return true;
    }
    return parse_command_sequence(app.remaining(), out.invocation, error);
}

bool parse_arguments(const std::vector<std::string>& args, Invocation& out, std::string& error) {
    CommandLine line;
    // Parsing into a local value leaves out untouched on failure.
    if (!parse_command_line(args, line, error)) return false;
    out = line.invocation;
    // The help text is reduced to a flag. A chosen subcommand, --json and --version are not passed
    // on, so such a line comes back as an invocation without commands.
    out.options.help = !line.help.empty();
    return true;
}

}  // namespace torvex::cli
