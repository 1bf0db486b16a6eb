// SPDX-License-Identifier: MIT
// The log file end to end: switched on by ArquivoLog or by sattavio.ini in the
// current directory, one time-stamped entry per text, CR LF line ends.  The
// entries of one exchange are a case of e2e/cases/exchange_cases.h, which both
// programs run.
#include <cerrno>
#include <cstring>
#include <string>

#include "e2e_fixture.h"
#include "e2e/cases/exchange_cases.h"

namespace torvex::e2e {
namespace {

using LogFileTest = E2eTest;

TEST_F(LogFileTest, EntriesOfOneExchange) {
    ASSERT_NO_FATAL_FAILURE(start_sim(5));
    log_of_one_exchange(lib, view(5), "sat.log", temp.file("COM5"));
}

TEST_F(LogFileTest, PortFailureAndTimeoutEntries) {
    ASSERT_NO_FATAL_FAILURE(start_sim(6, {"--fault", "silent"}));
    lib.ArquivoLog("sat.log");
    select_port(9);
    EXPECT_EQ(text(lib.ConsultarStatusOperacional(11, "abc")), kPortFailure);
    // The port does not exist: the system's reason follows the opener's entries.
    const std::string reason = std::string("Motivo: ") + std::strerror(ENOENT) + " (" +
                               std::to_string(ENOENT) + ")";
    EXPECT_EQ(entry_texts(read_file("sat.log")),
              (std::vector<std::string>{"porta: ", temp.file("COM9"), "\r\r\n", reason,
                                        kPortFailure, kPortFailure}));

    std::remove("sat.log");
    select_port(6);
    EXPECT_EQ(text(lib.ConsultarSAT(12)), timeout_form(12));
    EXPECT_EQ(entry_texts(read_file("sat.log")),
              (std::vector<std::string>{"porta: ", temp.file("COM6"), "\r\r\n",
                                        "000012|ConsultarSAT", "Request timed out!\r\r\n",
                                        timeout_form(12)}));
}

TEST_F(LogFileTest, ArquivoLogSwitchesAndRefuses) {
    ASSERT_NO_FATAL_FAILURE(start_sim(5));
    select_port(5);
    lib.ArquivoLog("a.log");
    lib.ConsultarSAT(1);
    lib.ArquivoLog("b.log");
    lib.ConsultarSAT(2);
    EXPECT_NE(read_file("a.log").find("000001|ConsultarSAT"), std::string::npos);
    EXPECT_EQ(read_file("a.log").find("000002|ConsultarSAT"), std::string::npos);
    EXPECT_NE(read_file("b.log").find("000002|ConsultarSAT"), std::string::npos);

    // 99 characters fit; 100 do not and must not be cut to another file's name.
    const std::string fits = std::string(95, 'y') + ".log";
    const std::string too_long = std::string(96, 'x') + ".log";
    lib.ArquivoLog(too_long.c_str());
    lib.ConsultarSAT(3);
    EXPECT_FALSE(file_exists(too_long));
    EXPECT_FALSE(file_exists(too_long.substr(0, 99)));
    EXPECT_NE(read_file("b.log").find("000003|ConsultarSAT"), std::string::npos)
        << "a refused name keeps the one before";
    lib.ArquivoLog(fits.c_str());
    lib.ConsultarSAT(4);
    EXPECT_NE(read_file(fits).find("000004|ConsultarSAT"), std::string::npos);

    // Empty switches logging off; a null name must not crash.
    lib.ArquivoLog("");
    lib.ConsultarSAT(5);
    lib.ArquivoLog(nullptr);
    lib.ConsultarSAT(6);
    for (const char* name : {"a.log", "b.log", fits.c_str()}) {
        EXPECT_EQ(read_file(name).find("000005|"), std::string::npos) << name;
        EXPECT_EQ(read_file(name).find("000006|"), std::string::npos) << name;
    }
}

struct IniCase {
    const char* name;
    std::string contents;
    bool logs;  // to ini.log
};

void PrintTo(const IniCase& c, std::ostream* os) { *os << c.name; }

class SattavioIniTest : public E2eTest, public ::testing::WithParamInterface<IniCase> {};

TEST_P(SattavioIniTest, SwitchesLogging) {
    ASSERT_NO_FATAL_FAILURE(start_sim(5));
    select_port(5);
    write_file(temp.file("sattavio.ini"), GetParam().contents);
    EXPECT_EQ(text(lib.ConsultarSAT(123)), kSatReply123);
    std::string log = read_file(temp.file("ini.log"));
    if (GetParam().logs) {
        EXPECT_EQ(entry_texts(log),
                  (std::vector<std::string>{"porta: ", temp.file("COM5"), "\r\r\n",
                                            "000123|ConsultarSAT", kSatReply123}));
    } else {
        EXPECT_FALSE(file_exists(temp.file("ini.log"))) << log;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Ini, SattavioIniTest,
    ::testing::Values(
        IniCase{"section_and_blanks", "[SAT]\r\nGeraArqLog = 1\r\nNomeArqLog =   ini.log\r\n", true},
        IniCase{"plain", "GeraArqLog=1\nNomeArqLog=ini.log", true},
        IniCase{"off", "GeraArqLog=0\r\nNomeArqLog=ini.log\r\n", false},
        IniCase{"tab_before_one", "GeraArqLog=\t1\r\nNomeArqLog=ini.log\r\n", false},
        IniCase{"name_before_switch", "NomeArqLog=ini.log\r\nGeraArqLog=1\r\n", false},
        IniCase{"keys_beyond_1024_bytes",
                std::string(1024, ';') + "\r\nGeraArqLog=1\r\nNomeArqLog=ini.log\r\n", false}),
    [](const ::testing::TestParamInfo<IniCase>& info) { return std::string(info.param.name); });

TEST_F(LogFileTest, SattavioIniIsReadUntilANameIsSet) {
    ASSERT_NO_FATAL_FAILURE(start_sim(5));
    select_port(5);
    // No file yet: nothing logged; a file written later takes effect without a reload.
    lib.ConsultarSAT(1);
    write_file(temp.file("sattavio.ini"), "GeraArqLog=1\r\nNomeArqLog=ini.log\r\n");
    lib.ConsultarSAT(2);
    std::string log = read_file("ini.log");
    EXPECT_EQ(log.find("000001|"), std::string::npos);
    EXPECT_NE(log.find("000002|ConsultarSAT"), std::string::npos);

    // Once a name is set, edits of the file change nothing.
    write_file(temp.file("sattavio.ini"), "GeraArqLog=1\r\nNomeArqLog=other.log\r\n");
    lib.ConsultarSAT(3);
    EXPECT_NE(read_file("ini.log").find("000003|ConsultarSAT"), std::string::npos);
    EXPECT_FALSE(file_exists("other.log"));

    // ArquivoLog wins over the file; an empty name makes the file count again.
    lib.ArquivoLog("api.log");
    lib.ConsultarSAT(4);
    EXPECT_NE(read_file("api.log").find("000004|ConsultarSAT"), std::string::npos);
    lib.ArquivoLog("");
    lib.ConsultarSAT(5);
    EXPECT_NE(read_file("other.log").find("000005|ConsultarSAT"), std::string::npos);
    EXPECT_EQ(read_file("api.log").find("000005|"), std::string::npos);
}

TEST_F(LogFileTest, MissingLogDirectoryChangesNothingForTheCaller) {
    ASSERT_NO_FATAL_FAILURE(start_sim(5));
    select_port(5);
    lib.ArquivoLog("no-such-dir/sat.log");
    EXPECT_EQ(text(lib.ConsultarSAT(123)), kSatReply123);
    EXPECT_EQ(error_record().code, 0);
    EXPECT_FALSE(file_exists("no-such-dir"));
}

}  // namespace
}  // namespace torvex::e2e
