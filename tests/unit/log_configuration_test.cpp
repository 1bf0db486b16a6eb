// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "support/log_configuration.h"

namespace torvex::testing {
namespace {

// Checks how settings are picked out of the text of the configuration file, with plain strings and
// no file or library. Two ways of reading are pinned down, and they differ on purpose-built cases.
// The log name comes from a loose search through the text, where the equals sign may even stand on
// a later line. PortaSAT and ConfereSomaResposta are read line by line, so the key must start its
// line and be followed by its equals sign there. In the tables a result of "off", "absent" or
// "still checked" matters as much as a value found.
struct IniCase {
    const char* what;
    std::string text;
    std::string name;  // empty: logging stays off
};

// GoogleTest finds this overload by argument type and prints the case's short name instead of
// dumping the structure.
void PrintTo(const IniCase& c, std::ostream* os) { *os << c.what; }

class Configuration : public ::testing::TestWithParam<IniCase> {};

TEST_P(Configuration, LogFileName) {
    const std::string& text = GetParam().text;
    // The size is passed along with the pointer, so a case may carry a zero byte and text behind
    // it; the function itself has to stop there.
    EXPECT_EQ(log_file_name_from_configuration(text.data(), text.size()), GetParam().name);
}

// Order matters: the name is looked for only behind GeraArqLog, so NameKeyFirst stays off. Only
// the first character after the blanks decides the switch, hence 10 counts as on, and a tab is not
// skipped as a blank. A name runs on through spaces but ends at a tab, a line end or an accented
// byte. The case names become part of the test names, so they must be unique and made of letters
// and digits only.
INSTANTIATE_TEST_SUITE_P(
    Cases, Configuration,
    ::testing::Values(
        IniCase{"Plain", "GeraArqLog=1\r\nNomeArqLog=D:\\logs\\sat.log\r\n", "D:\\logs\\sat.log"},
        IniCase{"AmongOtherLines", "[SAT]\r\nPorta=3\r\nGeraArqLog=1\r\nX=2\r\nNomeArqLog=a.log",
                "a.log"},
        IniCase{"BlanksAroundEquals", "GeraArqLog =  1\r\nNomeArqLog =   D:\\sat.log\r\n",
                "D:\\sat.log"},
        IniCase{"TabNotSkipped", "GeraArqLog=\t1\r\nNomeArqLog=a.log\r\n", ""},
        IniCase{"NameKeyFirst", "NomeArqLog=a.log\r\nGeraArqLog=1\r\n", ""},
        IniCase{"NoNameKey", "GeraArqLog=1\r\n", ""},
        IniCase{"SwitchedOff", "GeraArqLog=0\r\nNomeArqLog=a.log\r\n", ""},
        IniCase{"TenIsStillOn", "GeraArqLog=10\r\nNomeArqLog=a.log\r\n", "a.log"},
        IniCase{"OneAndTextIsOn", "GeraArqLog=1 sim\r\nNomeArqLog=a.log\r\n", "a.log"},
        IniCase{"NoEquals", "GeraArqLog 1\r\nNomeArqLog\r\n", ""},
        IniCase{"NothingAfterEquals", "GeraArqLog=", ""},
        IniCase{"EqualsSearchedAcrossLines", "GeraArqLog\r\n=1\r\nNomeArqLog\r\n=a.log", "a.log"},
        IniCase{"AccentCutsTheName", "GeraArqLog=1\r\nNomeArqLog=D:\\relat\xF3rios\\sat.log\r\n",
                "D:\\relat"},
        IniCase{"TrailingBlanksKept", "GeraArqLog=1\r\nNomeArqLog=sat.log  \r\n", "sat.log  "},
        IniCase{"TabEndsTheName", "GeraArqLog=1\r\nNomeArqLog=sat.log\tx\r\n", "sat.log"},
        IniCase{"EmptyValue", "GeraArqLog=1\r\nNomeArqLog=\r\n", ""},
        IniCase{"NoLineEnd", "GeraArqLog=1\r\nNomeArqLog=a.log", "a.log"},
        IniCase{"ZeroByteEndsTheText", std::string("GeraArqLog=1\r\n\0NomeArqLog=a.log", 32), ""}),
    [](const ::testing::TestParamInfo<IniCase>& info) { return info.param.what; });

// May share its name with the fixture above, because the parameterized tests are registered under
// Cases/Configuration.
TEST(Configuration, LengthBoundsTheText) {
    const std::string text = "GeraArqLog=1\r\nNomeArqLog=abcdef";
    // Three bytes less cut "abcdef" to "abc", although the rest still lies in memory right behind:
    // the length is the limit, not the string's end.
    EXPECT_EQ(log_file_name_from_configuration(text.data(), text.size() - 3), "abc");
}

// The library's own keys are read as lines: the key must start its line.
TEST(ConfigurationLine, ValueOfAKey) {
    // A null value and an empty one are different answers: "PortaSAT=" is found with nothing in
    // it, and it still hides a second PortaSAT line further down.
    const struct {
        const char* what;
        std::string text;
        const char* value;  // null: the key is absent
    } cases[] = {
        {"plain", "PortaSAT=COM8", "COM8"},
        {"among others, CR LF", "[SAT]\r\nGeraArqLog=1\r\nPortaSAT=COM8\r\nX=1\r\n", "COM8"},
        {"LF only", "a=1\nPortaSAT=/dev/ttyUSB0\nb=2", "/dev/ttyUSB0"},
        {"CR only", "a=1\rPortaSAT=COM8\rb=2", "COM8"},
        {"blanks before, around = and after",
         " \t PortaSAT \t=  \\\\.\\pipe\\torvex  \t\r\n", "\\\\.\\pipe\\torvex"},
        {"inner blanks kept", "PortaSAT=/dev/serial/by-id/usb-x y\r\n", "/dev/serial/by-id/usb-x y"},
        {"empty value", "PortaSAT=\r\nPortaSAT=COM9", ""},
        {"the first line counts", "PortaSAT=COM8\r\nPortaSAT=COM9\r\n", "COM8"},
        {"semicolon comment", ";PortaSAT=COM8\r\n", nullptr},
        {"hash comment after blanks", "  # PortaSAT=COM8\r\n", nullptr},
        {"comment, then the key", "; PortaSAT=COM1\r\nPortaSAT=COM2\r\n", "COM2"},
        {"key inside a longer name", "MinhaPortaSAT=COM8\r\n", nullptr},
        {"key followed by more letters", "PortaSATx=COM8\r\n", nullptr},
        {"section of that name", "[PortaSAT]\r\n", nullptr},
        {"no equals sign", "PortaSAT COM8\r\n", nullptr},
        {"equals on the next line", "PortaSAT\r\n=COM8\r\n", nullptr},
        {"key later on a line", "x=1 PortaSAT=COM8\r\n", nullptr},
        {"byte order mark", "\xEF\xBB\xBFPortaSAT=COM8\r\n", "COM8"},
        {"zero byte ends the text", std::string("a=1\r\n\0PortaSAT=COM8", 19), nullptr},
        {"absent", "GeraArqLog=1\r\nNomeArqLog=sat.log\r\n", nullptr},
        {"empty text", "", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A marker that no case yields: when the key is absent, the caller's string must be left
        // as it was, so a default put there beforehand survives.
        std::string value = "untouched";
        bool found = configuration_line_value(c.text.data(), c.text.size(), "PortaSAT", value);
        EXPECT_EQ(found, c.value != nullptr);
        EXPECT_EQ(value, c.value ? c.value : "untouched");
    }
}

TEST(ConfigurationLine, LengthBoundsTheText) {
    const std::string text = "PortaSAT=COM12345\r\n";
    std::string value;
    // 13 bytes are the 9 of "PortaSAT=" and 4 of the value, so COM12345 is cut to COM1. With 8
    // bytes the key is complete but its equals sign lies outside, and nothing is found.
    ASSERT_TRUE(configuration_line_value(text.data(), 13, "PortaSAT", value));
    EXPECT_EQ(value, "COM1");
    EXPECT_FALSE(configuration_line_value(text.data(), 8, "PortaSAT", value));
}

// Only a ConfereSomaResposta line whose value is exactly 0 turns the check off:
// no comment, no longer key, no section name may.
TEST(ChecksumSwitch, OnlyAZeroTurnsTheCheckOff) {
    // The value is compared as text after blanks and tabs around it are dropped, not converted to
    // a number: 00, 0x and "0 1" all leave the check on. The first line with the key decides, so a
    // 0 after an earlier 1 has no effect, and without the key the check stays on.
    const struct {
        const char* text;
        bool checked;
    } cases[] = {
        {"", true},
        {"GeraArqLog=1\r\nNomeArqLog=sat.log\r\n", true},
        {"ConfereSomaResposta=0", false},
        {"ConfereSomaResposta=   0\r\n", false},
        {"ConfereSomaResposta=\t0", false},
        {"[SAT]\r\n  ConfereSomaResposta = 0 \r\nGeraArqLog=1\r\n", false},
        {"ConfereSomaResposta=1", true},
        {"ConfereSomaResposta=no", true},
        {"ConfereSomaResposta=0x", true},
        {"ConfereSomaResposta=00", true},
        {"ConfereSomaResposta=0 1", true},
        {"ConfereSomaResposta=", true},
        {";ConfereSomaResposta=0\r\n", true},
        {"# ConfereSomaResposta=0\r\n", true},
        {"NaoConfereSomaResposta=0\r\n", true},
        {"[ConfereSomaResposta]\r\nx=0\r\n", true},
        {"ConfereSomaResposta\r\n=0\r\n", true},
        {"ConfereSomaResposta=1\r\nConfereSomaResposta=0\r\n", true},
    };
    // The text itself is the failure message, as these cases carry no name of their own.
    for (const auto& c : cases)
        EXPECT_EQ(reply_checksum_checked(c.text, std::string(c.text).size()), c.checked) << c.text;
}

}  // namespace
}  // namespace torvex::testing
