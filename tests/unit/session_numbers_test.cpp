// SPDX-License-Identifier: MIT
#include <algorithm>
#include <deque>
#include <vector>

#include "library_fixture.h"
#include "api/lifecycle.h"
#include "torvex.h"

namespace torvex::testing {
namespace {

class SessionNumbersTest : public LibraryTest {
protected:
    int32_t next() { return library->sessions.next(); }
};

// The fake system source answers 1 unless told otherwise: the classic sequence.
TEST_F(SessionNumbersTest, SeedOneGivesTheClassicSequence) {
    EXPECT_EQ(next(), 18508);
    EXPECT_EQ(next(), 3486);
    EXPECT_EQ(next(), 445);
}

TEST_F(SessionNumbersTest, EachThreadIsSeededOnceFromTheSystemSource) {
    fakes.process.seeds = {0xDEADBEEF, 1};
    std::vector<int32_t> seeded{next(), next(), next()};
    EXPECT_NE(seeded, (std::vector<int32_t>{18508, 3486, 445}));
    EXPECT_EQ(fakes.process.seed_draws, 1);
    fakes.process.thread = 1;
    EXPECT_EQ(next(), 18508);  // its own seed, 1
    EXPECT_EQ(fakes.process.seed_draws, 2);
}

TEST_F(SessionNumbersTest, SecondThreadSkipsTheFirstThreadsNumber) {
    EXPECT_EQ(next(), 18508);
    fakes.process.thread = 1;
    // Its first candidate is 18508 again, still in the ring: r is drawn again.
    EXPECT_EQ(next(), 6375);
    fakes.process.thread = 0;
    EXPECT_EQ(next(), 3486);  // the first thread's own sequence goes on
}

TEST_F(SessionNumbersTest, NoRepeatAmongTheLastHundredAndWithinRange) {
    std::deque<int32_t> last;
    for (int i = 0; i < 5000; ++i) {
        // Two threads interleaved, the harder case for the ring.
        fakes.process.thread = i % 3 == 0 ? 1 : 0;
        int32_t n = next();
        ASSERT_GE(n, 0);
        ASSERT_LE(n, 33767);
        if (i < 100) {
            ASSERT_NE(n, 0) << "the ring's initial zeros count as recent";
        }
        ASSERT_EQ(std::find(last.begin(), last.end(), n), last.end()) << "call " << i;
        last.push_back(n);
        if (last.size() > 100) last.pop_front();
    }
}

TEST(SessionNumbersLifecycle, TwoLoadsWithDifferentSeedsDiffer) {
    // The services live as long as the load (the runtime's statics): a new load
    // comes with fresh per-thread words and an empty ring, and seeds anew.
    auto first_three = [](uint32_t seed) {
        FakePlatform fakes;
        fakes.process.seeds = {seed};
        load_library(fakes.platform());
        std::vector<int> numbers;
        for (int i = 0; i < 3; ++i) numbers.push_back(GeraNumeroSessao());
        unload_library();
        return numbers;
    };
    EXPECT_EQ(first_three(1), (std::vector<int>{18508, 3486, 445}));
    EXPECT_EQ(first_three(1), first_three(1));
    EXPECT_NE(first_three(1), first_three(0x5EED));
}

}  // namespace
}  // namespace torvex::testing
