#include <algorithm>
#include <deque>
#include <vector>

#include "library_fixture.h"
#include "support/lifecycle.h"
#include "torvex.h"

namespace torvex::testing {
namespace {

class SessionNumbersTest : public LibraryTest {
protected:
    int32_t next() { return library->sessions.next(); }
};

TEST_F(SessionNumbersTest, FreshThreadStartsFromStateOne) {
    EXPECT_EQ(next(), 18508);
    EXPECT_EQ(next(), 3486);
    EXPECT_EQ(next(), 445);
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

TEST(SessionNumbersLifecycle, UnloadAndLoadAgainStartsOver) {
    // The services live as long as the load (the runtime's statics): a new load
    // comes with fresh per-thread words and an empty ring.
    std::vector<int> first, second;
    {
        FakePlatform fakes;
        load_library(fakes.platform());
        for (int i = 0; i < 3; ++i) first.push_back(GeraNumeroSessao());
        unload_library();
    }
    {
        FakePlatform fakes;
        load_library(fakes.platform());
        for (int i = 0; i < 3; ++i) second.push_back(GeraNumeroSessao());
        unload_library();
    }
    EXPECT_EQ(first, (std::vector<int>{18508, 3486, 445}));
    EXPECT_EQ(second, first);
}

}  // namespace
}  // namespace torvex::testing
