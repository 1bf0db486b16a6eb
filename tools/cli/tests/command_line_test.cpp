// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <unistd.h>

#include "activation_code.h"
#include "cli_app.h"
#include "exchange.h"
#include "temp_file.h"

namespace torvex::cli {
namespace {

// Checks the layer that tells the technician's subcommands from raw device calls, and the parts
// that serve both. The parse helper passes words to parse_command_line, which fills a CommandLine
// holding the chosen subcommand, its own options and the shared Invocation. The activation code
// tests replace the environment and the prompt with lambdas, so no terminal is needed. The rest
// checks which parameters are masked and how progress is worded.
bool parse(std::vector<std::string> args, CommandLine& out, std::string* error_out = nullptr) {
    std::string error;
    bool ok = parse_command_line(args, out, error);
    if (error_out) *error_out = error;
    return ok;
}

TEST(CommandLine, SubcommandsWithTheirOptions) {
    CommandLine line;
    // Global options before or after the subcommand.
    ASSERT_TRUE(parse({"--port", "5", "status", "--code-file", "/tmp/code", "--json"}, line));
    EXPECT_EQ(line.technician, Technician::kStatus);
    EXPECT_EQ(line.invocation.options.port, 5);
    EXPECT_EQ(line.code_file, "/tmp/code");
    EXPECT_TRUE(line.json);
    // A subcommand leaves the list of raw commands empty; the two ways of calling the program use
    // different fields.
    EXPECT_TRUE(line.invocation.commands.empty());

    ASSERT_TRUE(parse({"logs", "-o", "sat-log.txt", "--port=3"}, line));
    EXPECT_EQ(line.technician, Technician::kLogs);
    EXPECT_EQ(line.output_file, "sat-log.txt");
    EXPECT_EQ(line.invocation.options.port, 3);

    ASSERT_TRUE(parse({"activate", "--cnpj", "16716114000172"}, line));
    EXPECT_EQ(line.cnpj, "16716114000172");
    // The state code 35 and sub-command 1 are defaults, since the words above give neither.
    EXPECT_EQ(line.state_code, 35);
    EXPECT_EQ(line.sub_command, 1);
    ASSERT_TRUE(parse({"activate", "--cnpj", "1", "--uf", "33", "--sub-command", "2"}, line));
    EXPECT_EQ(line.state_code, 33);
    EXPECT_EQ(line.sub_command, 2);

    ASSERT_TRUE(parse({"change-code", "--emergency", "--new-code-file", "new.txt"}, line));
    EXPECT_TRUE(line.emergency);
    EXPECT_EQ(line.new_code_file, "new.txt");

    // These subcommands need no options of their own, so the name alone must parse.
    for (auto [name, technician] : std::map<std::string, Technician>{
             {"consult", Technician::kConsult}, {"find", Technician::kFind},
             {"block", Technician::kBlock}, {"unblock", Technician::kUnblock}}) {
        ASSERT_TRUE(parse({name}, line)) << name;
        EXPECT_EQ(line.technician, technician) << name;
    }
    // ConsultarSAT takes just a session, while GetMapaPortasSAT, the call behind find, takes the
    // code.
    EXPECT_FALSE(needs_code(Technician::kConsult));
    EXPECT_TRUE(needs_code(Technician::kFind));
}

TEST(CommandLine, HelpVersionAndRawCallsBesideTheSubcommands) {
    CommandLine line;
    // Asking for help counts as a successful parse. The text is left in line.help for the caller
    // to print.
    ASSERT_TRUE(parse({"--help"}, line));
    EXPECT_NE(line.help.find("Exit status"), std::string::npos);
    EXPECT_NE(line.help.find("AtualizarSoftwareSAT"), std::string::npos);
    ASSERT_TRUE(parse({"logs", "--help"}, line));
    EXPECT_NE(line.help.find("--output"), std::string::npos);
    ASSERT_TRUE(parse({"--version"}, line));
    EXPECT_TRUE(line.version);

    ASSERT_TRUE(parse({"--json", "--session", "auto", "ConsultarSAT", "--", "BloquearSAT", "c"}, line));
    // Raw device calls are marked by kNone; the shared options, such as --json, work there as
    // well.
    EXPECT_EQ(line.technician, Technician::kNone);
    EXPECT_TRUE(line.json);
    ASSERT_EQ(line.invocation.commands.size(), 2u);
    EXPECT_STREQ(line.invocation.commands[1].entry->name, "BloquearSAT");
}

TEST(CommandLine, WrongSubcommandArgumentsAreRefused) {
    // Covers required options left out, values missing or malformed, a stray word, and --code,
    // which is refused as an option; the code comes from a file, the environment or a prompt.
    struct Case {
        std::vector<std::string> args;
        const char* message_part;
    } cases[] = {
        {{"logs"}, "--output"},
        {{"logs", "-o"}, "needs a value"},
        {{"activate"}, "--cnpj"},
        {{"activate", "--cnpj", "1", "--uf", "SP"}, "--uf"},
        {{"status", "extra"}, "extra"},
        {{"status", "--code", "12345678"}, "--code"},
        {{"consult", "--port", "x"}, "--port"},
    };
    for (const Case& c : cases) {
        CommandLine line;
        std::string error;
        EXPECT_FALSE(parse(c.args, line, &error)) << c.message_part;
        EXPECT_NE(error.find(c.message_part), std::string::npos) << error;
    }
}

TEST(ActivationCode, FileThenEnvironmentThenPrompt) {
    std::map<std::string, std::string> environment;
    int prompts = 0;
    std::string answer;
    CodeSources sources;
    // Gives null for an unset variable, as getenv does. The pointer leads into the map, so it
    // holds only until that entry changes.
    sources.environment = [&](const char* name) -> const char* {
        auto it = environment.find(name);
        return it == environment.end() ? nullptr : it->second.c_str();
    };
    // An empty answer makes the prompt report failure, which stands for having no terminal. The
    // counter shows whether anyone was asked at all.
    sources.prompt = [&](const std::string&, std::string& code) {
        ++prompts;
        code = answer;
        return !answer.empty();
    };
    auto obtain = [&](std::string& code, std::string& error) {
        return obtain_code(sources, "TORVEX_CODE", "code: ", code, error);
    };
    std::string code, error;

    // Only the first line counts, and its carriage return must go as well, or the code would be
    // ten bytes long with the line end.
    TempFile file("11112222\r\nignored\n");
    sources.code_file = file.path();
    // Set while the file is also there, to show that the file wins.
    environment["TORVEX_CODE"] = "33334444";
    ASSERT_TRUE(obtain(code, error));
    EXPECT_EQ(code, "11112222");

    // An empty file name means that no file was given, so the environment is next.
    sources.code_file.clear();
    ASSERT_TRUE(obtain(code, error));
    EXPECT_EQ(code, "33334444");
    // The first two sources were enough, so the prompt must not have run.
    EXPECT_EQ(prompts, 0);

    environment["TORVEX_CODE"] = "";  // set but empty counts as unset
    answer = "55556666";
    ASSERT_TRUE(obtain(code, error));
    EXPECT_EQ(code, "55556666");
    EXPECT_EQ(prompts, 1);

    answer.clear();  // no terminal to ask on
    EXPECT_FALSE(obtain(code, error));
    EXPECT_NE(error.find("--code-file"), std::string::npos) << error;

    // A file that was named but cannot be read is an error of its own and does not count as "no
    // file given".
    sources.code_file = "/nonexistent/code";
    EXPECT_FALSE(obtain(code, error));
    EXPECT_NE(error.find("cannot read"), std::string::npos) << error;
    // A blank first line is refused as well, with a message that tells it apart from an unreadable
    // file.
    TempFile empty("\n");
    sources.code_file = empty.path();
    EXPECT_FALSE(obtain(code, error));
    EXPECT_NE(error.find("empty"), std::string::npos) << error;
}

TEST(ActivationCode, MaskedInTheTraceAndTheJson) {
    struct Case {
        const char* name;
        // Counted from zero with the session included. TrocarCodigoDeAtivacao hides the old code
        // at 1 and both copies of the new one at 3 and 4, but not the option at 2.
        size_t parameter;
        bool secret;
    } cases[] = {
        {"EnviarDadosVenda", 1, true},       {"EnviarDadosVenda", 2, false},
        {"AtivarSAT", 2, true},              {"AtivarSAT", 3, false},
        {"TrocarCodigoDeAtivacao", 1, true}, {"TrocarCodigoDeAtivacao", 2, false},
        {"TrocarCodigoDeAtivacao", 3, true}, {"TrocarCodigoDeAtivacao", 4, true},
        {"GetPortaSAT", 0, false},           {"GetPortaSAT", 2, true},
        {"GetMapaPortasSAT", 0, true},       {"ArquivoLog", 0, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(is_secret_parameter(*find_command(c.name), c.parameter), c.secret)
            << c.name << " " << c.parameter;

    // Built by hand, so no device is involved. The reply text does not contain the code, so
    // finding it in the JSON could only mean that the argument leaked through.
    Exchange e;
    e.entry = find_command("BloquearSAT");
    e.values.resize(2);
    e.values[0].number = 7;
    e.values[1].text = "12345678";
    e.result.has_text = true;
    e.result.text = "000007|16000|ok||";
    e.response = read_response(e.result.text);
    std::string json = exchange_json(e).dump();
    EXPECT_EQ(json.find("12345678"), std::string::npos) << json;
    // dump() without an indent writes no blank after the colon, which this search relies on.
    EXPECT_NE(json.find("\"outcome\":\"success\""), std::string::npos) << json;
}

TEST(Progress, LongCommandsShowElapsedAgainstTheirLimit) {
    EXPECT_TRUE(shows_progress(*find_command("AtualizarSoftwareSAT")));
    EXPECT_TRUE(shows_progress(*find_command("AssociarAssinatura")));
    EXPECT_FALSE(shows_progress(*find_command("EnviarDadosVenda")));
    EXPECT_FALSE(shows_progress(*find_command("ConsultarSAT")));
    // Elapsed time is in seconds and the limit in milliseconds: 72 gives 1:12, and 900000 / 1000 =
    // 900 seconds gives 15:00.
    EXPECT_EQ(progress_text("AssociarAssinatura", 72, 900000), "AssociarAssinatura: 1:12 of 15:00");
    EXPECT_EQ(progress_text("AtualizarSoftwareSAT", 0, 1800000), "AtualizarSoftwareSAT: 0:00 of 30:00");
}

}  // namespace
}  // namespace torvex::cli
