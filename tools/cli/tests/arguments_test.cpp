// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <unistd.h>

#include "arguments.h"
#include "temp_file.h"

namespace torvex::cli {
namespace {

// Checks how command lines and scripts become a list of Command entries, from single numbers and
// quoted words up to whole scripts with files read in. The parse helper runs parse_arguments and
// passes its error text on only when the test asks for it. The tests index args by the export's
// full parameter list, so a session supplied by --session still takes up its place there. Error
// cases look for a fragment of the message, which leaves the rest of its wording free to change.
bool parse(std::vector<std::string> args, Invocation& out, std::string* error_out = nullptr) {
    std::string error;
    bool ok = parse_arguments(args, out, error);
    if (error_out) *error_out = error;
    return ok;
}

TEST(Arguments, OptionsThenOneCommand) {
    Invocation inv;
    // Covers both spellings of an option's value: the next word, and after an equals sign.
    ASSERT_TRUE(parse({"--port", "5", "--log=/tmp/x.log", "--lib", "/opt/libtorvex.so",
                       "ConsultarSAT", "123"},
                      inv));
    EXPECT_EQ(inv.options.port, 5);
    EXPECT_EQ(inv.options.log_file, "/tmp/x.log");
    EXPECT_EQ(inv.options.library, "/opt/libtorvex.so");
    ASSERT_EQ(inv.commands.size(), 1u);
    EXPECT_STREQ(inv.commands[0].entry->name, "ConsultarSAT");
    ASSERT_EQ(inv.commands[0].args.size(), 1u);
    EXPECT_EQ(inv.commands[0].args[0].kind, ArgKind::kNumber);
    EXPECT_EQ(inv.commands[0].args[0].number, 123);
}

TEST(Arguments, SequenceSeparatedByDoubleDash) {
    Invocation inv;
    ASSERT_TRUE(parse({"ConsultarSAT", "auto", "--", "AtivarSAT", "7", "1", "12345678",
                       "16716114000172", "35", "--", "CloseSerial"},
                      inv));
    ASSERT_EQ(inv.commands.size(), 3u);
    // "auto" in a session's place asks for a new number at run time, so it has a kind of its own
    // and not a number.
    EXPECT_EQ(inv.commands[0].args[0].kind, ArgKind::kNewSession);
    const auto& a = inv.commands[1].args;
    ASSERT_EQ(a.size(), 5u);
    EXPECT_EQ(a[1].number, 1);
    EXPECT_EQ(a[2].text, "12345678");
    EXPECT_EQ(a[3].text, "16716114000172");
    EXPECT_EQ(a[4].number, 35);
    // A command may end the line with no arguments at all after its name.
    EXPECT_TRUE(inv.commands[2].args.empty());
}

TEST(Arguments, SessionOptionLeavesTheSessionOut) {
    Invocation inv;
    // GetPortaSAT's session sits between two texts.
    ASSERT_TRUE(parse({"--session", "auto", "GetPortaSAT", "900004019", "12345678", "--",
                       "ConsultarSAT"},
                      inv));
    EXPECT_EQ(inv.options.session_mode, SessionMode::kAuto);
    const auto& a = inv.commands[0].args;
    // Two words were typed but three arguments are stored: the parser puts a kOptionSession entry
    // where the export expects its session, here index 1.
    ASSERT_EQ(a.size(), 3u);
    EXPECT_EQ(a[0].text, "900004019");
    EXPECT_EQ(a[1].kind, ArgKind::kOptionSession);
    EXPECT_EQ(a[2].text, "12345678");

    ASSERT_TRUE(parse({"--session=100", "ConsultarSAT"}, inv));
    // A number after --session selects the counter mode and becomes its first value.
    EXPECT_EQ(inv.options.session_mode, SessionMode::kCounter);
    EXPECT_EQ(inv.options.first_session, 100);
    // The last 32-bit number is still one export's; the counter stops there.
    ASSERT_TRUE(parse({"--session", "2147483646", "ConsultarSAT", "--", "ConsultarSAT", "--",
                       "CloseSerial"},
                      inv));
    // The sequence parsed above needs two sessions, as CloseSerial takes none, and so fits
    // exactly: 2147483646 and 2147483647. A further take() repeats the last number instead of
    // overflowing.
    SessionCounter counter(2147483646);
    EXPECT_EQ(counter.take(), 2147483646);
    EXPECT_EQ(counter.take(), 2147483647);
    EXPECT_EQ(counter.take(), 2147483647);
    std::string error;
    // With --session in force the command line has no place for a session, so the "5" is one
    // argument too many.
    EXPECT_FALSE(parse({"--session", "auto", "ConsultarSAT", "5"}, inv, &error));
    EXPECT_NE(error.find("too many"), std::string::npos) << error;
}

TEST(Arguments, TextsFilesAndPlaceholders) {
    // The byte E7 on its own is not valid UTF-8; it must reach the argument unchanged, since the
    // file's text is passed on as bytes.
    TempFile sale("<CFe>\xE7</CFe>");
    Invocation inv;
    ASSERT_TRUE(parse({"--session", "auto", "EnviarDadosVenda", "12345678", "@" + sale.path(),
                       "--save-base64", "/tmp/cfe.xml", "--", "CancelarUltimaVenda", "", "$LAST_KEY",
                       "@@literal", "--", "ConsultarNumeroSessao", "c", "$LAST_SALE_SESSION"},
                      inv));
    const Command& sale_cmd = inv.commands[0];
    // Index 2 is the sale: the session from the option is 0 and the code is 1. The argument keeps
    // both the file's contents and its path.
    EXPECT_EQ(sale_cmd.args[2].text, "<CFe>\xE7</CFe>");
    EXPECT_EQ(sale_cmd.args[2].file, sale.path());
    // --save-base64 after a command's name belongs to that command, not to the whole line, and is
    // not counted among its arguments.
    EXPECT_EQ(sale_cmd.save_document, "/tmp/cfe.xml");
    const Command& cancel = inv.commands[1];
    // An empty word is an argument in its own right and must not be dropped, or the ones after it
    // would shift.
    EXPECT_EQ(cancel.args[1].text, "");
    EXPECT_EQ(cancel.args[2].kind, ArgKind::kText);
    // The placeholder is still plain text after parsing, because the key is known only once a sale
    // has run; fill_last_key replaces it.
    EXPECT_EQ(cancel.args[2].text, "$LAST_KEY");
    // A doubled @ stands for one literal @ and reads no file.
    EXPECT_EQ(cancel.args[3].text, "@literal");
    // This placeholder stands in a numeric parameter, so it needs its own kind where $LAST_KEY can
    // stay a text.
    EXPECT_EQ(inv.commands[2].args[2].kind, ArgKind::kLastSaleSession);
}

TEST(Arguments, OptionalTrailingParameters) {
    Invocation inv;
    ASSERT_TRUE(parse({"AbreSerialSAT", "5"}, inv));
    // Optional parameters left out are not padded: the argument count is the number of words
    // given.
    EXPECT_EQ(inv.commands[0].args.size(), 1u);
    ASSERT_TRUE(parse({"AbreSerialSAT", "5", "1", "2", "3", "4"}, inv));
    EXPECT_EQ(inv.commands[0].args.size(), 5u);
}

TEST(Arguments, WrongArgumentsAreRefused) {
    // Each case is refused during parsing, before a command could run. "auto" is refused as the
    // third argument of ConsultarNumeroSessao because it is an ordinary number there, not the
    // call's own session. In the last case the second ConsultarSAT would need session 2147483648,
    // so the whole sequence is turned down in advance.
    struct Case {
        std::vector<std::string> args;
        const char* message_part;
    } cases[] = {
        {{}, "no command"},
        {{"--port", "5"}, "no command"},
        {{"--port", "COM5", "ConsultarSAT", "1"}, "--port"},
        {{"--port"}, "needs a value"},
        {{"--bogus", "ConsultarSAT", "1"}, "unknown option"},
        {{"ConsultaSAT", "1"}, "unknown command"},
        {{"ConsultarSAT"}, "too few"},
        {{"ConsultarSAT", "1", "2"}, "too many"},
        {{"ConsultarSAT", "12x"}, "not a 32-bit number"},
        {{"ConsultarSAT", "2147483648"}, "not a 32-bit number"},
        {{"ConsultarNumeroSessao", "1", "code", "auto"}, "not a 32-bit number"},
        {{"EnviarDadosVenda", "1", "c", "@/nonexistent/venda.xml"}, "cannot read"},
        {{"EnviarDadosVenda", "1", "c", "x", "--save-base64"}, "needs a value"},
        {{"--session", "often", "ConsultarSAT"}, "--session"},
        {{"--charset", "latin1", "ConsultarSAT", "1"}, "--charset"},
        {{"--script", "/nonexistent/day.txt"}, "cannot read"},
        {{"--session", "2147483647", "ConsultarSAT", "--", "ConsultarSAT"}, "past 2147483647"},
    };
    for (const Case& c : cases) {
        Invocation inv;
        std::string error;
        EXPECT_FALSE(parse(c.args, inv, &error)) << c.message_part;
        EXPECT_NE(error.find(c.message_part), std::string::npos) << error;
    }
}

TEST(Arguments, NumbersKeepTheir32BitRange) {
    int v = 0;
    EXPECT_TRUE(parse_int("-2147483648", v));
    // The LL suffix is there because 2147483648 does not fit a 32-bit int before the minus sign is
    // applied.
    EXPECT_EQ(v, -2147483648LL);
    EXPECT_TRUE(parse_int("+42", v));
    EXPECT_EQ(v, 42);
    // Blanks, hexadecimal, a lone sign and exponents are refused, so a number must use up the
    // whole text.
    for (const char* bad : {"", " 1", "1 ", "0x10", "-", "2147483648", "1e3"})
        EXPECT_FALSE(parse_int(bad, v)) << bad;
}

TEST(Arguments, LastKeyFilledInEverywhereInAText) {
    std::string key = "CFe" + std::string(44, '7');
    std::string text = "<infCFe chCanc=\"$LAST_KEY\"/>$LAST_KEY";
    // The return value counts the replacements: one inside the attribute and one at the end make
    // 2.
    EXPECT_EQ(fill_last_key(text, key), 2u);
    EXPECT_EQ(text, "<infCFe chCanc=\"" + key + "\"/>" + key);
    // One letter short of the placeholder, so the text has to stay as it is.
    std::string plain = "$LAST_KE";
    EXPECT_EQ(fill_last_key(plain, key), 0u);
    // No key yet: the placeholder goes, the rest stays.
    std::string empty = "[$LAST_KEY]";
    EXPECT_EQ(fill_last_key(empty, ""), 1u);
    EXPECT_EQ(empty, "[]");
}

TEST(ScriptLines, WordsQuotesAndComments) {
    // A # opens a comment only where a word would start, so e#f stays whole. Quotes may begin in
    // the middle of a word and join its parts, an empty pair gives an empty word, and a carriage
    // return at the end is dropped.
    struct Case {
        const char* line;
        std::vector<std::string> words;
    } cases[] = {
        {"ConsultarSAT 123", {"ConsultarSAT", "123"}},
        {"  \tBloquearSAT  \"\"  ", {"BloquearSAT", ""}},
        {"# a comment", {}},
        {"", {}},
        {"ExtrairLogs 1 code # trailing comment", {"ExtrairLogs", "1", "code"}},
        {"X 'a b' \"c \\\"d\\\" \\\\\" e#f", {"X", "a b", "c \"d\" \\", "e#f"}},
        {"X pre'quoted part'post", {"X", "prequoted partpost"}},
        {"X $LAST_KEY\r", {"X", "$LAST_KEY"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> words;
        std::string error;
        ASSERT_TRUE(split_script_line(c.line, words, error)) << c.line;
        EXPECT_EQ(words, c.words) << c.line;
    }
    std::vector<std::string> words;
    std::string error;
    // A quote still open at the end of the line is an error, with either kind of quote.
    EXPECT_FALSE(split_script_line("X \"open", words, error));
    EXPECT_FALSE(split_script_line("X 'open", words, error));
}

TEST(Scripts, OneCommandPerLineAndTheLineOfAnError) {
    Options options;
    // With this mode the script lines leave the session out, which is why BloquearSAT's code is
    // found at index 1 below.
    options.session_mode = SessionMode::kAuto;
    std::vector<Command> commands;
    std::string error;
    ASSERT_TRUE(parse_script("# a day\nConsultarSAT\n\nBloquearSAT 12345678\r\n", options,
                             commands, error))
        << error;
    ASSERT_EQ(commands.size(), 2u);
    EXPECT_STREQ(commands[1].entry->name, "BloquearSAT");
    EXPECT_EQ(commands[1].args[1].text, "12345678");

    commands.clear();
    // DesbloquearSAT lacks its code here, and the message has to name the script line it stands
    // on.
    EXPECT_FALSE(parse_script("ConsultarSAT\nDesbloquearSAT\n", options, commands, error));
    EXPECT_NE(error.find("line 2"), std::string::npos) << error;
}

TEST(Scripts, RelativeFilesAreTakenFromBesideTheScript) {
    TempFile sale("<CFe/>");
    std::string dir = sale.path().substr(0, sale.path().rfind('/'));
    // The added 1 skips the slash, so dir and name joined by one give the full path again.
    std::string name = sale.path().substr(dir.size() + 1);
    Options options;
    options.session_mode = SessionMode::kAuto;
    std::vector<Command> commands;
    std::string error;
    // The last argument is the folder for relative names: the first line uses a bare name, the
    // second the absolute path.
    ASSERT_TRUE(parse_script("EnviarDadosVenda c @" + name + "\nTesteFimAFim c @" + sale.path() + "\n",
                             options, commands, error, dir))
        << error;
    EXPECT_EQ(commands[0].args[2].file, sale.path());
    EXPECT_EQ(commands[0].args[2].text, "<CFe/>");
    EXPECT_EQ(commands[1].args[2].file, sale.path());  // an absolute name stays
    // On the command line, relative names stay relative to the current directory.
    Invocation inv;
    // Relies on the tests not running inside the temporary file's own folder, where the bare name
    // would be found.
    EXPECT_FALSE(parse({"EnviarDadosVenda", "1", "c", "@" + name}, inv));
}

TEST(Scripts, CommandLineCommandsComeFirst) {
    TempFile script("ConsultarStatusOperacional 2 12345678\n");
    Invocation inv;
    // --script is written first, yet its commands are added after those of the command line.
    ASSERT_TRUE(parse({"--script", script.path(), "ConsultarSAT", "1"}, inv));
    ASSERT_EQ(inv.commands.size(), 2u);
    EXPECT_STREQ(inv.commands[0].entry->name, "ConsultarSAT");
    EXPECT_STREQ(inv.commands[1].entry->name, "ConsultarStatusOperacional");
}

TEST(CommandTable, AllTwentyFiveExportsOnce) {
    // The number has to change together with the table whenever an export is added or removed.
    EXPECT_EQ(command_table().size(), 25u);
    for (const CommandEntry& entry : command_table()) {
        // Comparing addresses catches a name listed twice, since a lookup can return only one of
        // the two entries.
        EXPECT_EQ(find_command(entry.name), &entry);
        // One name per parameter in the usage text.
        std::string summary = parameter_summary(entry, SessionMode::kPositional);
        // One more word than there are spaces, and none for an empty summary; a parameter name
        // containing a space would break the count.
        size_t words = summary.empty() ? 0 : 1 + std::count(summary.begin(), summary.end(), ' ');
        EXPECT_EQ(words, entry.params.size()) << entry.name;
        EXPECT_LE(entry.required, entry.params.size()) << entry.name;
    }
    // The usage text leaves the session out when the option supplies it, and puts optional
    // parameters in square brackets.
    EXPECT_EQ(parameter_summary(*find_command("EnviarDadosVenda"), SessionMode::kAuto),
              "CODE SALE_XML");
    EXPECT_EQ(parameter_summary(*find_command("AbreSerialSAT"), SessionMode::kPositional),
              "PORT [UNUSED] [UNUSED] [UNUSED] [UNUSED]");
}

}  // namespace
}  // namespace torvex::cli
