// SPDX-License-Identifier: MIT
// Closing a serial port within a bound, on the fake clock: the drain that watches
// the output queue, each way a close goes, and the port kept busy while a close
// started apart has not ended.
#include <gtest/gtest.h>

#include "fakes/fake_port_closing.h"

namespace torvex::testing {
namespace {

constexpr PortHandle kPort = 7;

class PortClosingTest : public ::testing::Test {
protected:
    FakeClock clock_;
    FakeCloseSystem system_{clock_};
    PortClosing closing_{system_, clock_};
};

TEST_F(PortClosingTest, TheDrainEndsWhenTheDeviceHasTakenTheOutputOrAtItsBound) {
    struct Case {
        const char* what;
        long queued, taken_per_ms;
        bool done;
        int64_t spent_ms;  // on the fake clock
    } cases[] = {
        {"nothing queued", 0, 0, true, 0},
        {"a driver that cannot tell", -1, 0, true, 0},
        {"taken within the bound", 300, 1, true, 300},
        {"a device that stopped reading", 300, 0, false, 500},
        {"taken too slowly", 3000, 1, false, 500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        system_.queued = c.queued;
        system_.taken_per_ms = c.taken_per_ms;
        const int64_t start = clock_.monotonic;
        EXPECT_EQ(closing_.wait_for_output(kPort, 500), c.done);
        EXPECT_EQ(clock_.monotonic - start, c.spent_ms);
    }
}

TEST_F(PortClosingTest, APortWithNothingLeftToSendClosesHere) {
    struct Case {
        const char* what;
        long queued;
        bool discard_works, waits;
    } cases[] = {
        {"nothing queued", 0, false, true},
        {"a driver that cannot tell", -1, false, true},
        {"output dropped before the close", 200, true, true},
        {"a close that does not wait (closing wait none)", 200, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeCloseSystem system(clock_);
        PortClosing closing(system, clock_);
        system.queued = c.queued;
        system.discard_works = c.discard_works;
        system.waits = c.waits;
        EXPECT_TRUE(closing.close(kPort, "/dev/ttyACM0"));
        EXPECT_EQ(system.closed_here, std::vector<PortHandle>{kPort});
        EXPECT_TRUE(system.closed_apart.empty());
        EXPECT_EQ(system.discards, 1);
        EXPECT_FALSE(closing.closing("/dev/ttyACM0"));
    }
}

TEST_F(PortClosingTest, OutputTheDeviceNeverTakesSendsTheCloseApartAndKeepsThatPortBusyUntilItEnds) {
    system_.queued = 64;  // the request, never read
    const int64_t start = clock_.monotonic;
    EXPECT_TRUE(closing_.close(kPort, "/dev/ttyACM0"));
    EXPECT_EQ(clock_.monotonic, start);  // the caller does not wait
    EXPECT_EQ(system_.closed_apart, std::vector<PortHandle>{kPort});
    EXPECT_TRUE(system_.closed_here.empty());

    EXPECT_TRUE(closing_.closing("/dev/ttyACM0"));
    EXPECT_FALSE(closing_.closing("/dev/ttyACM1"));  // another port opens as usual
    system_.apart_ended[0] = true;                   // the driver's closing wait is over
    EXPECT_FALSE(closing_.closing("/dev/ttyACM0"));
}

TEST_F(PortClosingTest, EachCloseApartIsWatchedOnItsOwnAndTheUnfinishedAreLetGoAtTheEnd) {
    system_.queued = 64;
    {
        PortClosing closing(system_, clock_);
        closing.close(1, "/dev/ttyACM0");
        closing.close(2, "/dev/ttyACM1");
        system_.apart_ended[0] = true;
        EXPECT_FALSE(closing.closing("/dev/ttyACM0"));
        EXPECT_TRUE(closing.closing("/dev/ttyACM1"));
        EXPECT_EQ(system_.forgotten, 0);
    }
    EXPECT_EQ(system_.forgotten, 1);  // the one still closing, at unload
}

TEST_F(PortClosingTest, WhenNoThreadCanBeStartedTheCloseHappensHereAfterAll) {
    system_.queued = 64;
    system_.thread_fails = true;
    EXPECT_TRUE(closing_.close(kPort, "/dev/ttyACM0"));
    EXPECT_EQ(system_.closed_here, std::vector<PortHandle>{kPort});
    EXPECT_FALSE(closing_.closing("/dev/ttyACM0"));
}

// An open waits in the kernel while another process's close of the port still
// waits for its device: it is given up at its bound, the port busy until it
// returns; an open that returns in time is the open's own result.
TEST_F(PortClosingTest, AnOpenThatDoesNotReturnInTimeIsGivenUpAndKeepsThatPortBusy) {
    const SystemResult late = SystemResult::failure(110, "late");
    PortHandle port = -1;
    system_.open_result = SystemResult::failure(2, "missing");
    EXPECT_EQ(closing_.open("/dev/ttyACM0", 2000, &port, late).error, 2u);
    system_.open_result = SystemResult::success();
    EXPECT_TRUE(closing_.open("/dev/ttyACM0", 2000, &port, late));
    EXPECT_EQ(port, 9);

    system_.open_waits = true;
    port = -1;
    const int64_t start = clock_.monotonic;
    const SystemResult given_up = closing_.open("/dev/ttyACM0", 2000, &port, late);
    EXPECT_EQ(given_up.error, 110u);
    EXPECT_EQ(port, -1);
    EXPECT_EQ(clock_.monotonic - start, 2000);
    EXPECT_EQ(system_.opens_given_up, 1);
    EXPECT_TRUE(closing_.closing("/dev/ttyACM0"));
    EXPECT_FALSE(closing_.closing("/dev/ttyACM1"));
    system_.open_returned.back() = true;  // the other close ended: the open returned
    EXPECT_FALSE(closing_.closing("/dev/ttyACM0"));
    EXPECT_EQ(system_.opened_here, 0);

    // An open still waiting at unload is let go; with no thread, the open is here.
    {
        PortClosing closing(system_, clock_);
        closing.open("/dev/ttyACM0", 2000, &port, late);
    }
    EXPECT_EQ(system_.opens_forgotten, 1);
    system_.thread_fails = true;
    EXPECT_TRUE(closing_.open("/dev/ttyACM0", 2000, &port, late));
    EXPECT_EQ(system_.opened_here, 1);
}

}  // namespace
}  // namespace torvex::testing
