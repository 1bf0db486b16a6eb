// SPDX-License-Identifier: MIT
// Pseudo-random replies (fixed seed, so every run is the same) through the scripted
// port: whatever the device sends, the exchange ends, the port is closed and the
// response text ends inside the response buffer.
#include <cstring>
#include <random>
#include <string>

#include "library_fixture.h"

namespace torvex::testing {
namespace {

class ExchangeRobustness : public LibraryTest {
protected:
    std::mt19937 rng{20160305};

    // mt19937 is the same everywhere; the standard distributions are not.
    uint32_t pick(uint32_t below) { return static_cast<uint32_t>(rng() % below); }
    std::string random_bytes(size_t n) {
        std::string s(n, '\0');
        for (char& c : s) c = static_cast<char>(pick(256));
        return s;
    }
    uint32_t declared_length(uint32_t actual) {
        switch (pick(6)) {
        case 0: return 0;
        case 1: return actual + pick(8);
        case 2: return actual > 4 ? actual - pick(4) : actual;
        case 3: {
            const uint32_t wild[] = {0x7FFFFFFF, 0xFFFFFFFF, 0x200000, 0x1FFFF2, 0x1FFFF3};
            return wild[pick(5)];
        }
        default: return actual;
        }
    }
    std::string random_stream() {
        std::string s;
        switch (pick(5)) {
        case 0:
            return random_bytes(pick(64));
        case 1: {  // a frame, its fields scrambled
            const uint8_t controls[] = {1, 1, 1, 6, 17, 21, 22, 0, 2, 255};
            std::string payload = random_bytes(pick(200));
            s = reply_frame(payload, controls[pick(10)],
                            declared_length(static_cast<uint32_t>(payload.size())),
                            pick(4) ? 0 : static_cast<int>(pick(255)) + 1);
            break;
        }
        default:
            s = reply_frame(random_bytes(pick(300)), 1);
            break;
        }
        switch (pick(4)) {
        case 0: s.resize(pick(static_cast<uint32_t>(s.size()) + 1)); break;  // cut short
        case 1: s += random_bytes(pick(40)); break;                            // trailing bytes
        default: break;
        }
        return s;
    }
    void script(const std::string& stream) {
        const int64_t durations[] = {0, 10, 50, 100, 100, 400, 1500};
        size_t at = 0;
        while (at < stream.size()) {
            if (pick(5) == 0) fakes.port.after_write.push_back({"", 100});
            size_t n = 1 + pick(static_cast<uint32_t>(stream.size() - at));
            int64_t d = pick(60) ? durations[pick(7)] : -5000;  // now and then the clock goes back
            fakes.port.after_write.push_back({stream.substr(at, n), d});
            at += n;
        }
    }
};

TEST_F(ExchangeRobustness, RandomRepliesNeverEscapeTheBuffers) {
    const int32_t limits[] = {0, 999, 1000, 2000, 3000};
    library->link.select_port_number(3);
    int delivered = 0, timed_out = 0;
    for (int i = 0; i < 2000; ++i) {
        SCOPED_TRACE(i);
        fakes.port.after_write.clear();
        fakes.port.before_write.clear();
        fakes.port.reads_after_write = 0;
        fakes.port.fail_open = pick(50) == 0;
        fakes.port.fail_write = pick(50) == 0;
        if (pick(10) == 0) fakes.port.before_write.push_back({random_bytes(pick(100)), 10});
        script(random_stream());

        std::memset(library->response, 0x5A, kResponseBufferSize);
        library->response_written.wrote(kResponseBufferSize);
        int32_t session = static_cast<int32_t>(rng());
        int result = exchange("ConsultarSAT", session, nullptr, limits[pick(5)]);

        ASSERT_GE(result, 0);
        ASSERT_LE(static_cast<size_t>(result), kReplyBufferSize - kReplyFramingSize);
        ASSERT_NE(std::memchr(library->response, 0, kResponseBufferSize), nullptr);
        ASSERT_FALSE(library->link.is_open());
        ASSERT_FALSE(fakes.port.has_handle());
        ASSERT_EQ(library->last_error.code(),
                  !fakes.port.fail_open && fakes.port.fail_write ? 0x8001 : 0);
        ASSERT_LT(fakes.port.reads_after_write, 1000);
        if (result > 0) ++delivered;
        if (std::strstr(library->response, "|9999|Timeout")) ++timed_out;
    }
    // The streams reach both ends of the engine, not just one of them.
    EXPECT_GT(delivered, 200);
    EXPECT_GT(timed_out, 200);
}

}  // namespace
}  // namespace torvex::testing
