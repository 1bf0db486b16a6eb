// A loaded Library on fakes with a fake USB enumerator, logging to memory, and
// the log read back as a list of entries.
#pragma once

#include <string>
#include <vector>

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
        std::string stamp = LogWriter::time_stamp(fakes.clock.local);
        std::string stored_stamp = "\r" + stamp;
        std::vector<std::string> result;
        const std::string& text = log_text();
        size_t at = text.find(stored_stamp);
        while (at != std::string::npos) {
            size_t begin = at + stored_stamp.size();
            size_t end = text.find(stored_stamp, begin);
            std::string entry = text.substr(begin, end == std::string::npos ? end : end - begin);
            std::string plain;
            for (size_t i = 0; i < entry.size(); ++i)
                if (!(entry[i] == '\r' && i + 1 < entry.size() && entry[i + 1] == '\n'))
                    plain += entry[i];
            result.push_back(plain);
            at = end;
        }
        return result;
    }

    bool logged(const std::string& entry) {
        for (auto& e : entries())
            if (e == entry) return true;
        return false;
    }

    FakeUsb usb;
};

}  // namespace torvex::testing
