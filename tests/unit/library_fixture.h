// SPDX-License-Identifier: MIT
// A Library on fake services, loaded, with helpers to read what it did.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "fakes/fake_platform.h"
#include "fakes/log_entries.h"
#include "fakes/reply_frames.h"
#include "api/library.h"

namespace torvex::testing {

class LibraryTest : public ::testing::Test {
protected:
    void SetUp() override {
        library = std::make_unique<Library>(fakes.platform());
        ASSERT_TRUE(library->load());
    }
    void TearDown() override {
        if (library) library->unload();
    }

    // Switches logging on to "sat.log" in the fake file system.
    void log_to_memory() { library->log.set_file_name("sat.log"); }
    const std::string& log_text() { return fakes.files.files["sat.log"]; }
    std::string response() const { return library->response; }

    int exchange(const char* wire, int32_t session, const char* parameters, int32_t limit_ms) {
        return library->engine.ExchangeCommand(wire, session, RequestParameters::text(parameters),
                                               library->response_area(), limit_ms);
    }

    // The log bytes of these entries, each behind the fake clock's time stamp
    // (5 March 2016 09:04:02.045), line feeds stored as CR LF.
    static std::string logged(std::initializer_list<std::string> texts) {
        std::string out;
        for (const std::string& t : texts) out += "\r\n05/03/2016 09:04:02:45  " + with_crlf(t);
        return out;
    }

    FakePlatform fakes;
    std::unique_ptr<Library> library;
};

// A library with COM5 selected and its log in memory, read entry by entry.
class LoggedExchangeTest : public LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        library->link.select_port_number(5);
        log_to_memory();
    }
    std::vector<std::string> entries() { return split_log_entries(log_text(), fakes.clock.local); }
};

}  // namespace torvex::testing
