// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <string>

#include "fakes/fake_platform.h"
#include "support/log_writer.h"

namespace torvex::testing {
namespace {

class LogWriterTest : public ::testing::Test {
protected:
    FakeClock clock;
    MemoryFiles files;
    LogWriter log{clock, files};
    std::string& file(const char* name = "sat.log") { return files.files[name]; }
    void ini(const std::string& text) { files.files["sattavio.ini"] = text; }
};

TEST_F(LogWriterTest, EntryBytes) {
    log.set_file_name("sat.log");
    log.write("abc");  // 5 March 2016 09:04:02.045
    EXPECT_EQ(file(), "\r\n05/03/2016 09:04:02:45  abc");
}

TEST_F(LogWriterTest, MillisecondsLeftAlignedInThreeColumns) {
    log.set_file_name("sat.log");
    clock.local = {2024, 12, 31, 23, 59, 59, 0};
    log.write("a");
    clock.local = {2024, 1, 2, 0, 0, 0, 999};
    log.write("b");
    EXPECT_EQ(file(), "\r\n31/12/2024 23:59:59:0   a\r\n02/01/2024 00:00:00:999 b");
}

TEST_F(LogWriterTest, EntriesFollowEachOtherWithoutLineEnds) {
    log.set_file_name("sat.log");
    log.write("porta: ");
    log.write("\\\\.\\COM3");
    log.write("\r\n");
    log.write("next");
    const std::string stamp = "\r\n05/03/2016 09:04:02:45  ";
    // The file starts with an empty line; "\r\n" of a text is stored 13, 13, 10.
    EXPECT_EQ(file(),
              stamp + "porta: " + stamp + "\\\\.\\COM3" + stamp + "\r\r\n" + stamp + "next");
}

TEST_F(LogWriterTest, EveryLineFeedStoredAsCrLf) {
    log.set_file_name("sat.log");
    log.write("Codigo: 08000.\nSAT\n\n");
    EXPECT_EQ(file(), "\r\n05/03/2016 09:04:02:45  Codigo: 08000.\r\nSAT\r\n\r\n");
}

TEST_F(LogWriterTest, BytesPassedUnchanged) {
    log.set_file_name("sat.log");
    log.write("opera\xE7\xE3o \x7F\x01");
    EXPECT_EQ(file(), "\r\n05/03/2016 09:04:02:45  opera\xE7\xE3o \x7F\x01");
}

TEST_F(LogWriterTest, OffWithoutANameAndIniLookedForAtEveryEntry) {
    log.write("a");
    log.write("b");
    EXPECT_TRUE(files.files.empty());
    EXPECT_EQ(files.identity_checks, 2);
    EXPECT_EQ(files.prefix_reads, 0);  // missing: nothing to read

    // A file that gives no name is read once, and again only once it changes.
    ini("GeraArqLog=0\r\nNomeArqLog=ini.log\r\n");
    log.write("c");
    log.write("d");
    EXPECT_EQ(files.prefix_reads, 1);
    EXPECT_FALSE(log.enabled());

    // Mending it takes effect at the next entry.
    ini("GeraArqLog=1\r\nNomeArqLog=ini.log\r\n");
    log.write("e");
    EXPECT_EQ(file("ini.log"), "\r\n05/03/2016 09:04:02:45  e");
    EXPECT_STREQ(log.file_name(), "ini.log");

    // Once a name is taken the file is not looked at again, edits included.
    ini("GeraArqLog=1\r\nNomeArqLog=other.log\r\n");
    log.write("f");
    EXPECT_EQ(files.prefix_reads, 2);
    EXPECT_EQ(files.identity_checks, 5);
    EXPECT_EQ(files.files.count("other.log"), 0u);

    // Switched off again, the file is looked at anew, and a deleted one is seen gone.
    log.set_file_name("");
    files.files.erase("sattavio.ini");
    log.write("g");
    EXPECT_FALSE(log.enabled());
    ini("GeraArqLog=1\r\nNomeArqLog=ini.log\r\n");
    log.write("h");
    EXPECT_STREQ(log.file_name(), "ini.log");
}

TEST_F(LogWriterTest, IniReadOnlyWithinItsFirst1024Bytes) {
    ini(std::string(1024, ' ') + "GeraArqLog=1\r\nNomeArqLog=far.log\r\n");
    log.write("a");
    EXPECT_FALSE(log.enabled());

    // A name running past byte 1,024 is cut there.
    std::string head = "GeraArqLog=1\r\nNomeArqLog=";
    ini(std::string(1024 - head.size() - 3, ' ') + head + "abcdef.log");
    log.write("a");
    EXPECT_STREQ(log.file_name(), "abc");
}

TEST_F(LogWriterTest, IniNameThatDoesNotFitIsNotTaken) {
    ini("GeraArqLog=1\r\nNomeArqLog=" + std::string(100, 'n') + "\r\n");
    log.write("a");
    EXPECT_FALSE(log.enabled());
    EXPECT_EQ(files.files.size(), 1u);  // the ini alone

    ini("GeraArqLog=1\r\nNomeArqLog=" + std::string(99, 'n') + "\r\n");
    log.write("a");
    EXPECT_EQ(log.file_name(), std::string(99, 'n'));
}

TEST_F(LogWriterTest, UnwritableFileDropsEntriesAndRetries) {
    log.set_file_name("missing/sat.log");
    files.unwritable = {"missing/sat.log"};
    log.write("lost");
    files.unwritable.clear();
    log.write("kept");
    EXPECT_EQ(file("missing/sat.log"), "\r\n05/03/2016 09:04:02:45  kept");
}

struct NameCase {
    const char* name;
    bool accepted;
    const char* after;  // the name afterwards; D:\logs\long.log before
};

TEST_F(LogWriterTest, SetFileName) {
    const std::string n99(99, 'n'), n100(100, 'n');
    const NameCase cases[] = {
        {"D:\\a.log", true, "D:\\a.log"}, {"", true, ""}, {nullptr, true, ""},
        {n99.c_str(), true, n99.c_str()}, {n100.c_str(), false, "D:\\logs\\long.log"},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.name ? c.name : "(null)");
        ASSERT_TRUE(log.set_file_name("D:\\logs\\long.log"));
        EXPECT_EQ(log.set_file_name(c.name), c.accepted);
        EXPECT_STREQ(log.file_name(), c.after);
        EXPECT_EQ(log.enabled(), c.after[0] != '\0');
    }
}

}  // namespace
}  // namespace torvex::testing
