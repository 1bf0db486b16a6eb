// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <string>

#include "doctor.h"
#include "library_file.h"
#include "port_choice.h"

namespace torvex::cli {
namespace {

// Checks the parts of a diagnosis one by one: which port is chosen and why, how the configuration
// and library files are read, and what verdict and exit status the findings lead to. The port and
// verdict tests run on values made up in memory, with findings filled in by hand, so they need
// neither a device nor a serial port. The log test does look at the file system to see whether a
// folder exists.
TEST(PortChoice, TheOrderIsPortThenEnvironmentThenConfigurationThenDiscovery) {
    const std::string ini = "PortaSAT=COM8\r\n";
    struct Case {
        // An absent option, a null environment pointer and an environment text that is empty or
        // blank all pass the choice on to the next source. Blanks around a name are trimmed.
        std::optional<int> chosen;
        const char* environment;
        std::string configuration;
        PortSource source;
        const char* name;
    } cases[] = {
        {5, "COM6", ini, PortSource::kChosen, "COM5"},
        {std::nullopt, "COM6", ini, PortSource::kEnvironment, "COM6"},
        {std::nullopt, " COM6\t", ini, PortSource::kEnvironment, "COM6"},
        {std::nullopt, "  ", ini, PortSource::kConfiguration, "COM8"},
        {std::nullopt, "", ini, PortSource::kConfiguration, "COM8"},
        {std::nullopt, nullptr, ini, PortSource::kConfiguration, "COM8"},
        {std::nullopt, nullptr, "", PortSource::kDiscovery, ""},
    };
    for (const Case& c : cases) {
        PortChoice choice = choose_port(c.chosen, c.environment, c.configuration);
        EXPECT_EQ(choice.source, c.source) << c.name;
        EXPECT_EQ(choice.name, c.name);
    }
}

// The key read as a line: comments, other keys that contain it, sections and
// blanks never give a port; the first line that gives it counts.
TEST(PortChoice, PortaSatIsReadAsALine) {
    struct Case {
        std::string text;
        // An empty port means that the text names none. That includes "PortaSAT=" with nothing
        // after it, which still counts as the first line and hides the COM4 below it. The last
        // case gives its length, 26, because the text contains a zero byte, which must not act as
        // a line end.
        std::string port;
    } cases[] = {
        {"PortaSAT=COM8", "COM8"},
        {"  PortaSAT \t=  \\\\.\\pipe\\sat  \r\nPortaSAT=COM9\r\n", "\\\\.\\pipe\\sat"},
        {"GeraArqLog=1\nPortaSAT=/dev/ttyACM0\n", "/dev/ttyACM0"},
        {"\xEF\xBB\xBFPortaSAT=COM3\r\n", "COM3"},
        {";PortaSAT=COM8\r\n", ""},
        {"# PortaSAT=COM8\r\n", ""},
        {"NaoPortaSAT=COM8\r\n", ""},
        {"[PortaSAT]\r\n", ""},
        {"PortaSATX=COM8\r\n", ""},
        {"PortaSAT=\r\nPortaSAT=COM4\r\n", ""},
        {std::string("GeraArqLog=0\0PortaSAT=COM8", 26), ""},
    };
    for (const Case& c : cases) EXPECT_EQ(configured_port(c.text), c.port) << c.text;
}

// Builds only the parts that decide the width: the MZ mark, the offset at 0x3C, the PE signature
// at 0x80 and the machine number right after it.
std::string pe_header(uint16_t machine) {
    std::string bytes(0x100, '\0');
    bytes[0] = 'M';
    bytes[1] = 'Z';
    // The offset is a four-byte little-endian number; the other three bytes are already zero.
    bytes[0x3C] = static_cast<char>(0x80);
    // The explicit length keeps the two zero bytes, at which a plain C string would end.
    bytes.replace(0x80, 4, std::string("PE\0\0", 4));
    // Low byte first: 0x8664 is stored as 64 86.
    bytes[0x84] = static_cast<char>(machine & 0xFF);
    bytes[0x85] = static_cast<char>(machine >> 8);
    return bytes;
}

TEST(LibraryFile, WidthFromThePeMachineOrTheElfClass) {
    EXPECT_EQ(library_width(pe_header(0x014C)), 32);
    EXPECT_EQ(library_width(pe_header(0x8664)), 64);
    EXPECT_EQ(library_width(pe_header(0x01C4)), 0);  // ARM: not one of ours
    // The literal is split after \x7F because the E of ELF would otherwise be read as another hex
    // digit. The byte after ELF is the class, 1 for 32-bit and 2 for 64-bit.
    EXPECT_EQ(library_width(std::string("\x7F" "ELF\x01\x01\x01", 7)), 32);
    EXPECT_EQ(library_width(std::string("\x7F" "ELF\x02\x01\x01", 7)), 64);
    std::string cut = pe_header(0x8664);
    cut[0x3C] = static_cast<char>(0xF0);  // e_lfanew past the bytes read
    EXPECT_EQ(library_width(cut), 0);
    EXPECT_EQ(library_width("not a DLL\n"), 0);
}

// The common starting point: a port that opens, with the SAT not yet asked. The tests below copy
// it and change what sets each case apart.
DoctorFindings opened(PortSource source, const char* name) {
    DoctorFindings f;
    f.port = {source, name};
    f.port_path = name;
    f.check = {platform::PortCheck::State::kOpens, "opens"};
    return f;
}

TEST(DoctorVerdict, EachFindingHasItsVerdictAndExitStatus) {
    using State = platform::PortCheck::State;
    DoctorFindings answered = opened(PortSource::kChosen, "COM5");
    answered.asked = true;
    answered.answer.outcome = Outcome::kSuccess;
    DoctorFindings device_error = answered;
    device_error.answer.outcome = Outcome::kDeviceError;
    device_error.answer.status = "08098";
    DoctorFindings silent = answered;
    silent.answer.outcome = Outcome::kTransport;
    silent.answer.message = "Timeout de comunicacao";
    DoctorFindings missing = opened(PortSource::kConfiguration, "COM7");
    missing.check = {State::kMissing, "does not exist"};
    DoctorFindings held = opened(PortSource::kEnvironment, "COM5");
    held.check = {State::kHeld, "is held by another program: process 42 (pos)"};
    // Keeps the port and source of held; both cases must end in status 4, since the port exists
    // but cannot be used.
    DoctorFindings denied = held;
    denied.check = {State::kDenied, "cannot be opened by this user: the group dialout grants it"};
    // No port is named and the outcome stays at its default. This gives status 3, while silence on
    // a named port gives 2.
    DoctorFindings nothing_found;
    nothing_found.asked = true;
    nothing_found.answer.message = "Erro ao tentar abrir a porta";
    // Keeps the successful answer on purpose: a library problem has to outrank it and give 69.
    DoctorFindings other_width = answered;
    other_width.library_problem = "torvex.dll is a 64-bit library and this torvex-cli.exe is 32-bit";

    struct Case {
        // A reference is enough, because the findings above outlive the array.
        const DoctorFindings& findings;
        int status;
        const char* words;
    } cases[] = {
        {answered, 0, "the SAT answers on COM5"},
        {device_error, 1, "with 08098"},
        {silent, 2, "does not answer on COM5: Timeout"},
        {missing, 3, "COM7 does not exist; it was configured by PortaSAT in sattavio.ini"},
        {held, 4, "process 42 (pos): close that program"},
        {denied, 4, "group dialout"},
        {nothing_found, 3, "--port N, or name it with PortaSAT=NAME"},
        {other_width, 69, "64-bit library"},
    };
    for (const Case& c : cases) {
        DoctorVerdict verdict = doctor_verdict(c.findings);
        EXPECT_EQ(verdict.exit_status, c.status) << verdict.text;
        EXPECT_NE(verdict.text.find(c.words), std::string::npos) << verdict.text;
    }
}

TEST(DoctorLog, TheNameItsFolderAndTheLimit) {
    EXPECT_NE(log_setting("", "").find("off"), std::string::npos);
    std::string ini = "GeraArqLog=1\r\nNomeArqLog=sat.log\r\n";
    // Without a name of its own the log comes from the configuration. "sat.log" has no folder
    // part, so the current one is checked, and its length is 7.
    EXPECT_EQ(log_setting("", ini),
              "sat.log (GeraArqLog/NomeArqLog in sattavio.ini): its folder . exists; 7 characters, "
              "within the limit of 99");
    // A name given directly wins over the one in the configuration.
    EXPECT_NE(log_setting("/no/such/folder/x.log", ini).find("/no/such/folder does not exist"),
              std::string::npos);
    // 5 characters of "/tmp/" and 95 letters make 100, the first length over the limit.
    std::string long_name = "/tmp/" + std::string(95, 'a');
    EXPECT_NE(log_setting(long_name, "").find("100 characters, over the limit of 99"), std::string::npos);
}

}  // namespace
}  // namespace torvex::cli
