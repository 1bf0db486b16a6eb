// SPDX-License-Identifier: MIT
// The SAT exports themselves, called on the library instance that the exports
// use, built on fakes: port COM5 selected, logging to memory, real zlib plugged
// into the fake module loader.
#pragma once

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "fakes/log_entries.h"
#include "fakes/zlib_streams.h"
#include "fakes/fake_platform.h"
#include "fakes/reply_frames.h"
#include "api/library.h"
#include "api/lifecycle.h"
#include "support/log_writer.h"
#include "torvex.h"

namespace torvex::testing {

class CommandTest : public ::testing::Test {
protected:
    void SetUp() override {
        fakes.modules.symbols["compress2"] = reinterpret_cast<void*>(&::compress2);
        fakes.modules.symbols["uncompress"] = reinterpret_cast<void*>(&::uncompress);
        load_library(fakes.platform());
        lib = loaded_library();
        ASSERT_NE(lib, nullptr);
        ASSERT_TRUE(lib->engine.ready());
        lib->link.select_port_number(5);
        lib->log.set_file_name("sat.log");
    }
    void TearDown() override { unload_library(); }

    // The request payload of the n-th frame written (frame less header and checksum).
    std::string request(size_t n = 0) const {
        if (n >= fakes.port.writes.size()) return "<nothing written>";
        return request_payload(fakes.port.writes[n]);
    }

    void reply(const std::string& payload, int64_t after_ms = 20) {
        fakes.port.reply_with(reply_frame(payload), after_ms);
    }

    std::string error_text() const { return lib->last_error.text(); }
    std::string base64_result() const { return lib->base64_result; }
    // A document that an earlier call left in the Base64 result.
    void leave_in_base64_result(const std::string& bytes) {
        lib->base64_written.wrote(bytes.size());
        std::memcpy(lib->base64_result, bytes.data(), bytes.size());
    }
    const std::string& log_text() { return fakes.files.files["sat.log"]; }

    // The log's entries, each with its stored CR LF turned back into a line feed.
    std::vector<std::string> log_entries() {
        return split_log_entries(log_text(), fakes.clock.local);
    }


    static std::string inflate_text(const std::string& stream, size_t capacity = 0x200000) {
        std::string out(capacity, '\0');
        uLongf length = capacity;
        if (uncompress(reinterpret_cast<Bytef*>(&out[0]), &length,
                       reinterpret_cast<const Bytef*>(stream.data()), stream.size()) != Z_OK)
            return "<not a zlib stream>";
        out.resize(length);
        return out;
    }

    FakePlatform fakes;
    Library* lib = nullptr;
};

}  // namespace torvex::testing
