// SPDX-License-Identifier: MIT
// The POSIX file identity that tells the log writer whether sattavio.ini changed:
// every way a file is created, mended or replaced must change it, and nothing
// else may.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/posix/posix_platform.h"

namespace torvex::testing {
namespace {

class PosixFileIdentity : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/torvex-identity.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        path = dir + "/sattavio.ini";
    }
    void TearDown() override {
        unlink(path.c_str());
        unlink((path + ".new").c_str());
        rmdir(dir.c_str());
    }
    void write(const std::string& file, const std::string& text) {
        FILE* f = std::fopen(file.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
    // Sets the file's last write (and so its change) time, as a later edit would.
    void stamp(const std::string& file, time_t seconds) {
        timespec times[2] = {{seconds, 0}, {seconds, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    }
    PosixFileAccess files;
    std::string dir, path;
};

TEST_F(PosixFileIdentity, ChangesWithEveryEditAndOnlyThen) {
    EXPECT_FALSE(files.identity(path.c_str()).exists);

    write(path, "GeraArqLog=0");
    stamp(path, 1700000000);
    const FileIdentity written = files.identity(path.c_str());
    EXPECT_TRUE(written.exists);
    EXPECT_EQ(written.size, 12u);
    EXPECT_EQ(files.identity(path.c_str()), written);  // looked at again: the same

    // Mended in place with the same size: the time stamps tell.
    write(path, "GeraArqLog=1");
    stamp(path, 1700000001);
    const FileIdentity mended = files.identity(path.c_str());
    EXPECT_NE(mended, written);

    // Replaced by another file with the same bytes and times: the serial tells.
    write(path + ".new", "GeraArqLog=1");
    stamp(path + ".new", 1700000001);
    ASSERT_EQ(rename((path + ".new").c_str(), path.c_str()), 0);
    EXPECT_NE(files.identity(path.c_str()), mended);

    unlink(path.c_str());
    EXPECT_FALSE(files.identity(path.c_str()).exists);
}

}  // namespace
}  // namespace torvex::testing
