// SPDX-License-Identifier: MIT
// Pseudo-random input (fixed seed, so every run is the same) for the parsers of
// what the device and the configuration file send: none of them may read or
// write outside its buffers, whatever the bytes.  Meant to run under ASan.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "commands/base64_decoder.h"
#include "commands/compression_adapter.h"
#include "commands/sale.h"
#include "commands/status_reading.h"
#include "commands/port_probing.h"
#include "fakes/fake_platform.h"
#include "fakes/zlib_streams.h"
#include "support/log_configuration.h"
#include "support/log_writer.h"

namespace torvex::testing {
namespace {

class ParserRobustness : public ::testing::Test {
protected:
    std::mt19937 rng{4242};
    uint32_t pick(uint32_t below) { return static_cast<uint32_t>(rng() % below); }

    // Bytes biased towards the characters the parsers look for.
    std::string random_text(size_t n) {
        static const char kInteresting[] = "|=1 \t\r\nGeraArqLogNomeArqLogA+/=7000150000";
        std::string s(n, '\0');
        for (char& c : s)
            c = pick(3) == 0 ? static_cast<char>(pick(256))
                             : kInteresting[pick(sizeof kInteresting - 1)];
        return s;
    }
};

TEST_F(ParserRobustness, StatusReadingBase64AndSerialNumber) {
    for (int round = 0; round < 3000; ++round) {
        std::string text = random_text(pick(400));
        for (StatusLayout layout : {StatusLayout::three_fields, StatusLayout::four_fields}) {
            StatusFields fields = read_status_fields(text, layout, pick(2) ? 28 : 280);
            EXPECT_LE(fields.read, 3);
        }
        // A decoded text never grows, and the decoder stops at its capacity.
        std::vector<char> out(text.size() + 1, '\x5A');
        size_t capacity = pick(static_cast<uint32_t>(out.size()));
        size_t written = decode_base64(text, out.data(), capacity);
        EXPECT_LE(written, capacity);
        EXPECT_EQ(out.back(), '\x5A');

        std::unique_ptr<char[]> reply(new char[text.size() + 1]);
        std::memcpy(reply.get(), text.c_str(), text.size() + 1);
        char* serial = ExtractSerialNumber(reply.get());
        if (serial) {
            EXPECT_TRUE(serial >= reply.get() && serial <= reply.get() + text.size());
        }
    }
}

TEST_F(ParserRobustness, ConfigurationText) {
    for (int round = 0; round < 3000; ++round) {
        std::string text = random_text(pick(1100));
        std::string name = log_file_name_from_configuration(text.data(), text.size());
        EXPECT_LE(name.size(), text.size());
    }
}

// Sale replies: six fields, then a length and random or damaged zlib bytes.
TEST_F(ParserRobustness, SaleReplies) {
    FakePlatform fakes;
    fakes.modules.symbols["compress2"] = reinterpret_cast<void*>(&::compress2);
    fakes.modules.symbols["uncompress"] = reinterpret_cast<void*>(&::uncompress);
    CompressionAdapter zlib(fakes.modules);
    LogWriter log(fakes.clock, fakes.files);
    const size_t capacity = 4096;
    std::vector<char> response(capacity + 16, '\x5A');
    std::vector<char> base64(capacity + 16, '\x5A');
    for (int round = 0; round < 500; ++round) {
        std::string reply = "000001|06000|0000|ok|||";
        std::string inner = random_text(pick(600));
        std::string stream = zlib_stream(inner, 2);
        for (uint32_t flips = pick(4); flips > 0; --flips)
            stream[pick(static_cast<uint32_t>(stream.size()))] = static_cast<char>(pick(256));
        const size_t kept = pick(static_cast<uint32_t>(stream.size()) + 1);  // maybe cut short
        reply += std::string("\x10\x00\x00\x00", 4) + stream.substr(0, kept);
        if (reply.size() >= capacity) continue;
        std::fill(response.begin(), response.end(), '\x5A');
        std::fill(response.begin(), response.begin() + capacity, '\0');
        std::memcpy(response.data(), reply.data(), reply.size());
        std::fill(base64.begin(), base64.begin() + capacity, '\0');
        finish_sale_reply(response.data(), capacity, zlib, base64.data(), capacity, log);
        EXPECT_EQ(response[capacity], '\x5A');
        EXPECT_LT(strnlen(response.data(), capacity), capacity);
        EXPECT_EQ(base64[capacity], '\x5A');
    }
}

}  // namespace
}  // namespace torvex::testing
