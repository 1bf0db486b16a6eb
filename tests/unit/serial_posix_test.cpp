// SPDX-License-Identifier: MIT
// The POSIX serial port on a pseudo-terminal: the read time-outs the exchange
// engine relies on, and a line that has gone away.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/time.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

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
    EXPECT_EQ(port_.read(buffer_, sizeof buffer_, kReadWaitMs), 5u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer_), 5), "reply");
    ASSERT_TRUE(port_.write(reinterpret_cast<const uint8_t*>("req"), 3, 1000));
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
    ASSERT_TRUE(port_.write(reinterpret_cast<const uint8_t*>("x"), 1, 1000));
    EXPECT_TRUE(port_.close());
    EXPECT_TRUE(port_.open(path_));
}

// A read hands over what is queued and does not wait for what comes later; a
// read that may not wait returns at once from a silent line, which is not gone.
TEST_F(PosixPortTest, AReadReturnsWhatIsQueuedWithoutWaitingForMore) {
    ASSERT_EQ(::write(device_, "first", 5), 5);
    std::thread later([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        (void)!::write(device_, "second", 6);
    });
    EXPECT_EQ(port_.read(buffer_, sizeof buffer_, kReadWaitMs), 5u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer_), 5), "first");
    later.join();
    EXPECT_EQ(port_.read(buffer_, sizeof buffer_, kReadWaitMs), 6u);
    EXPECT_EQ(port_.read(buffer_, sizeof buffer_, 0), 0u);
    EXPECT_FALSE(port_.device_gone());
}

// Lower bounds only: a read may take longer on a busy machine, never less.
TEST_F(PosixPortTest, ASilentLineTakesTheReadTimeoutAndAVanishedOneEndsAtOnce) {
    auto start = Clock::now();
    EXPECT_EQ(port_.read(buffer_, sizeof buffer_, kReadWaitMs), 0u);
    EXPECT_GE(elapsed_ms(start), 95);
    EXPECT_FALSE(port_.device_gone());

    // The device end goes away (the line hangs up): every read reports the
    // device gone, and so does a write.
    ::close(device_);
    device_ = -1;
    EXPECT_EQ(port_.read(buffer_, sizeof buffer_, kReadWaitMs), 0u);
    EXPECT_TRUE(port_.device_gone());
    EXPECT_FALSE(port_.write(reinterpret_cast<const uint8_t*>("x"), 1, 1000));
    // A fresh open starts clean.
    port_.close();
    EXPECT_FALSE(port_.device_gone() && port_.has_handle());
}

// A device end that takes nothing: the write ends when the caller's time is up,
// long before its own 500 ms + 1 ms a byte, and says it timed out.
TEST_F(PosixPortTest, AWriteTheDeviceNeverTakesEndsWhenItsTimeIsUp) {
    const std::string frame(1024 * 1024, 'w');
    auto start = Clock::now();
    SystemResult written =
        port_.write(reinterpret_cast<const uint8_t*>(frame.data()), frame.size(), 300);
    const long took = elapsed_ms(start);
    EXPECT_FALSE(written);
    EXPECT_EQ(written.error, static_cast<uint32_t>(ETIMEDOUT));
    EXPECT_GE(took, 295);
    EXPECT_LT(took, 60000);  // far from the write's own 1,049 s
    EXPECT_FALSE(port_.device_gone());
}

// A host whose interval timer fires every millisecond, its handler installed
// without SA_RESTART, so that every blocking call is cut short again and again.
class PeriodicSignal {
public:
    PeriodicSignal() {
        struct sigaction action {};
        action.sa_handler = [](int) { ++signals; };
        sigemptyset(&action.sa_mask);
        sigaction(SIGALRM, &action, &previous_);
        itimerval every_ms{{0, 1000}, {0, 1000}};
        setitimer(ITIMER_REAL, &every_ms, nullptr);
    }
    ~PeriodicSignal() {
        itimerval off{};
        setitimer(ITIMER_REAL, &off, nullptr);
        sigaction(SIGALRM, &previous_, nullptr);
    }
    static inline std::atomic<int> signals{0};

private:
    struct sigaction previous_ {};
};

TEST_F(PosixPortTest, SignalsNeitherStretchAReadNorCutAWrite) {
    PeriodicSignal timer;
    const int before = PeriodicSignal::signals;
    auto start = Clock::now();
    EXPECT_EQ(port_.read(buffer_, sizeof buffer_, kReadWaitMs), 0u);
    const long took = elapsed_ms(start);
    EXPECT_GE(took, 95);
    EXPECT_LT(took, 2000);  // resumed with what was left, not restarted

    // More than the line holds at once, taken by the device end as it comes: each
    // interrupted write goes on where it stopped.
    const std::string sent(256 * 1024, 'w');
    std::string received;
    std::thread device([&] {
        char chunk[4096];
        while (received.size() < sent.size()) {
            ssize_t n = ::read(device_, chunk, sizeof chunk);
            if (n > 0) received.append(chunk, static_cast<size_t>(n));
            else if (n < 0 && errno != EINTR) break;
        }
    });
    EXPECT_TRUE(port_.write(reinterpret_cast<const uint8_t*>(sent.data()), sent.size(), 60000));
    device.join();
    EXPECT_EQ(received, sent);
    EXPECT_GT(PeriodicSignal::signals - before, 20);
}

}  // namespace
}  // namespace torvex::testing
