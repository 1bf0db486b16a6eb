// SPDX-License-Identifier: MIT
// The POSIX steps of a bounded close: a close started apart really closes the
// descriptor on a thread of its own and is seen to end; one let go at unload
// still closes it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

#include "platform/posix/posix_platform.h"

namespace torvex::testing {
namespace {

class PosixCloseSystem : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(pipe(ends_), 0);
        ASSERT_TRUE(system_.close_apart(ends_[0], &job_));
    }
    void TearDown() override { ::close(ends_[1]); }

    static bool within_a_second(const std::function<bool()>& condition) {
        for (int i = 0; i < 100; ++i) {
            if (condition()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    bool closed() const { return fcntl(ends_[0], F_GETFD) == -1; }

    int ends_[2] = {-1, -1};
    PortCloseSystem& system_ = SystemPortClose::instance();
    void* job_ = nullptr;
};

TEST_F(PosixCloseSystem, ACloseApartClosesTheDescriptorAndIsSeenToEnd) {
    EXPECT_TRUE(within_a_second([this] { return system_.close_ended(job_); }));
    EXPECT_TRUE(closed());
    // A pipe is no tty: no serial settings (its close counts as one that waits),
    // no output queue to tell (so a drain or close never waits for it).
    EXPECT_TRUE(system_.close_waits(ends_[1]));
    EXPECT_EQ(system_.queued_output(ends_[1]), -1);
}

TEST_F(PosixCloseSystem, ACloseLetGoStillCloses) {
    system_.forget(job_);
    EXPECT_TRUE(within_a_second([this] { return closed(); }));
}

}  // namespace
}  // namespace torvex::testing
