// SPDX-License-Identifier: MIT
// The POSIX steps of a bounded close: a close started apart really closes the
// descriptor on a thread of its own and is seen to end; one let go at unload
// still closes it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/posix/posix_platform.h"

namespace torvex::testing {
namespace {

bool is_open(int fd) { return fcntl(fd, F_GETFD) != -1; }

bool ends_within_a_second(PosixCloseSystem& system, void* job) {
    for (int i = 0; i < 100; ++i) {
        if (system.close_ended(job)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST(PosixCloseSystem, ACloseApartClosesTheDescriptorAndIsSeenToEnd) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    PosixCloseSystem system;
    void* job = nullptr;
    ASSERT_TRUE(system.close_apart(ends[0], &job));
    EXPECT_TRUE(ends_within_a_second(system, job));
    EXPECT_FALSE(is_open(ends[0]));
    // A pipe is no tty: no serial settings (its close counts as one that waits),
    // no output queue to tell (so a drain or close never waits for it).
    EXPECT_TRUE(system.close_waits(ends[1]));
    EXPECT_EQ(system.queued_output(ends[1]), -1);
    EXPECT_TRUE(system.close_here(ends[1]));
}

TEST(PosixCloseSystem, ACloseLetGoStillCloses) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    PosixCloseSystem system;
    void* job = nullptr;
    ASSERT_TRUE(system.close_apart(ends[1], &job));
    system.forget(job);
    for (int i = 0; i < 100 && is_open(ends[1]); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(is_open(ends[1]));
    ::close(ends[0]);
}

}  // namespace
}  // namespace torvex::testing
