// SPDX-License-Identifier: MIT
// The POSIX serial port on a pseudo-terminal: the read time-outs the exchange
// engine relies on, and a line that has gone away.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/posix/posix_platform.h"

namespace torvex::testing {
namespace {

using Clock = std::chrono::steady_clock;

long elapsed_ms(Clock::time_point since) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

class PosixPortTest : public ::testing::Test {
protected:
    void SetUp() override {
        char name[128];
        ASSERT_EQ(openpty(&device_, &terminal_, name, nullptr, nullptr), 0);
        termios raw;
        tcgetattr(device_, &raw);
        cfmakeraw(&raw);
        tcsetattr(device_, TCSANOW, &raw);
        path_ = name;
        ASSERT_TRUE(port_.open(path_));
        ASSERT_TRUE(port_.set_line_settings());
        ASSERT_TRUE(port_.set_timeouts());
    }
    void TearDown() override {
        port_.close();
        if (device_ >= 0) ::close(device_);
        if (terminal_ >= 0) ::close(terminal_);
    }

    int device_ = -1, terminal_ = -1;  // the device's end, and the pty's own slave handle
    std::string path_;
    PosixSerialPort port_;
    uint8_t buffer_[256];
};

TEST_F(PosixPortTest, DevicePathFollowsTheDeviceFolder) {
    setenv("TORVEX_DEV_DIR", "/tmp/sat", 1);
    EXPECT_EQ(port_.device_path("COM5"), "/tmp/sat/COM5");
    unsetenv("TORVEX_DEV_DIR");
    EXPECT_EQ(port_.device_path("ttyACM0"), "/dev/ttyACM0");
}

TEST_F(PosixPortTest, BytesComeBackAndASecondOpenerIsRefused) {
    ASSERT_EQ(::write(device_, "reply", 5), 5);
    EXPECT_EQ(port_.read(buffer_, sizeof buffer_), 5u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer_), 5), "reply");
    ASSERT_TRUE(port_.write(reinterpret_cast<const uint8_t*>("req"), 3));
    char got[3];
    EXPECT_EQ(::read(device_, got, 3), 3);

    // Another program holding the port is "busy"; a port that is not there says so.
    PosixSerialPort second;
    SystemResult held = second.open(path_);
    EXPECT_FALSE(held);
    EXPECT_EQ(held.error, static_cast<uint32_t>(EBUSY));
    EXPECT_EQ(held.text, std::strerror(EBUSY));
    SystemResult missing = second.open(path_ + ".missing");
    EXPECT_EQ(missing.error, static_cast<uint32_t>(ENOENT));
    EXPECT_EQ(missing.text, std::strerror(ENOENT));
}

TEST_F(PosixPortTest, OpeningAnOpenPortKeepsItsDescriptorAndLeaksNone) {
    auto open_descriptors = [] {
        int count = 0;
        for (int fd = 0; fd < 1024; ++fd)
            if (fcntl(fd, F_GETFD) != -1) ++count;
        return count;
    };
    const int before = open_descriptors();
    EXPECT_FALSE(port_.open(path_));
    EXPECT_EQ(open_descriptors(), before);
    // The first descriptor still works, and once closed the port opens again.
    ASSERT_TRUE(port_.write(reinterpret_cast<const uint8_t*>("x"), 1));
    EXPECT_TRUE(port_.close());
    EXPECT_TRUE(port_.open(path_));
}

// Lower bounds only: a read may take longer on a busy machine, never less.
TEST_F(PosixPortTest, SilentAndVanishedLinesBothTakeTheReadTimeout) {
    auto start = Clock::now();
    EXPECT_EQ(port_.read(buffer_, sizeof buffer_), 0u);
    EXPECT_GE(elapsed_ms(start), 95);

    // The device end goes away: reads now fail at once in the driver, but each
    // still takes the time-out, so a caller polling until its limit does not spin.
    ::close(device_);
    device_ = -1;
    start = Clock::now();
    EXPECT_EQ(port_.read(buffer_, sizeof buffer_), 0u);
    EXPECT_EQ(port_.read(buffer_, sizeof buffer_), 0u);
    EXPECT_GE(elapsed_ms(start), 190);
}

}  // namespace
}  // namespace torvex::testing
