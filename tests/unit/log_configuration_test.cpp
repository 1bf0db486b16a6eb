// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "support/log_configuration.h"

namespace torvex::testing {
namespace {

// Feeds configuration texts to the function that extracts the log file name, one row per rule of
// the format, and expects an empty name whenever logging stays off. The text goes in as pointer
// and length, so rows may contain zero bytes and the length alone can end a name.
struct IniCase {
    const char* what;
    std::string text;
    std::string name;  // empty: logging stays off
};

void PrintTo(const IniCase& c, std::ostream* os) { *os << c.what; }

class Configuration : public ::testing::TestWithParam<IniCase> {};

TEST_P(Configuration, LogFileName) {
    const std::string& text = GetParam().text;
    EXPECT_EQ(log_file_name_from_configuration(text.data(), text.size()), GetParam().name);
}

// The switch is on if the first character after the equals sign and any spaces is 1, so "10" and
// "1 sim" count, while a tab in front of the 1 does not. The name key is looked for behind the
// switch, hence the empty result when it comes first. The first column also becomes the test name,
// so it must be unique and made of letters, digits or underscores.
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

// The last three characters are still in memory but outside the given length, so "abcdef" yields
// "abc".
TEST(Configuration, LengthBoundsTheText) {
    const std::string text = "GeraArqLog=1\r\nNomeArqLog=abcdef";
    EXPECT_EQ(log_file_name_from_configuration(text.data(), text.size() - 3), "abc");
}

}  // namespace
}  // namespace torvex::testing
