// SPDX-License-Identifier: MIT
// A loaded Library on fakes with a fake USB enumerator, logging to memory, and
// the log read back as a list of entries.
#pragma once

#include <string>
#include <vector>

#include "fakes/log_entries.h"
#include "fakes/fake_usb.h"
#include "library_fixture.h"
#include "support/log_writer.h"

namespace torvex::testing {

class DiscoveryTest : public LibraryTest {
protected:
    void SetUp() override {
        fakes.usb = &usb;
        LibraryTest::SetUp();
        log_to_memory();
    }

    // The log's entries in order, each with its stored CR LF turned back into
    // the line feed that was handed to the writer.
    std::vector<std::string> entries() {
        return split_log_entries(log_text(), fakes.clock.local);
    }

    bool logged(const std::string& entry) {
        for (auto& e : entries())
            if (e == entry) return true;
        return false;
    }

    FakeUsb usb;
};

}  // namespace torvex::testing
