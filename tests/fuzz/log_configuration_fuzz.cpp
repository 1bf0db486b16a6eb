// SPDX-License-Identifier: MIT
// The configuration reader and the log writer, on the fake files: a
// sattavio.ini of any bytes, then log entries of any text at any local time.
//
// Input: options (bit 0 there is a sattavio.ini; bit 1 a name is set first, as
// ArquivoLog does: a short text follows; bit 2 the local time follows as seven
// le32 fields), the ini text (le16 length, then the bytes), then entries (a
// byte count, then the bytes) until the input ends.
//
// Properties: the name read from the ini is a run of printable ASCII inside the
// first 1,024 bytes; a key read as a line has a value found in the text, with
// no line end and no blank at either end, and the checksum check is off only
// for the value "0"; entries go to that name, or to the name set, and nowhere
// else; every line feed stored is preceded by a carriage return; each entry
// ends with its text.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fakes/fake_platform.h"
#include "fuzz/fuzz_input.h"
#include "support/log_configuration.h"
#include "support/log_writer.h"

namespace {

std::string stored_form(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

bool ends_with(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

void check_line_reader(const char* text, size_t length) {
    std::string value;
    const bool found =
        torvex::configuration_line_value(text, length, "ConfereSomaResposta", value);
    FUZZ_CHECK(torvex::reply_checksum_checked(text, length) == !(found && value == "0"));
    if (!found) return;
    FUZZ_CHECK(std::string(text, length).find(value) != std::string::npos);
    FUZZ_CHECK(value.find_first_of("\r\n") == std::string::npos);
    FUZZ_CHECK(value.empty() || (value.front() != ' ' && value.front() != '\t' &&
                                 value.back() != ' ' && value.back() != '\t'));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace torvex;
    fuzz::InputReader in(data, size);
    testing::FakeClock clock;
    testing::MemoryFiles files;
    uint8_t options = in.byte();
    std::string set_name = options & 2 ? in.short_text() : std::string();
    if (options & 4) {
        int* fields[] = {&clock.local.year, &clock.local.month, &clock.local.day, &clock.local.hour,
                         &clock.local.minute, &clock.local.second, &clock.local.millisecond};
        for (int* field : fields) *field = static_cast<int>(in.le32());
    }
    std::string ini = in.text();
    if (options & 1) files.files[kConfigurationFileName] = ini;

    // The reader, on exactly the bytes the writer would read.
    const size_t read = std::min(ini.size(), kConfigurationReadSize);
    std::unique_ptr<char[]> prefix(new char[read ? read : 1]);
    std::memcpy(prefix.get(), ini.data(), read);
    std::string from_ini = log_file_name_from_configuration(prefix.get(), read);
    FUZZ_CHECK(std::string(prefix.get(), read).find(from_ini) != std::string::npos);
    for (char c : from_ini) FUZZ_CHECK(c >= 0x20 && c <= 0x7F);
    check_line_reader(prefix.get(), read);

    LogWriter log(clock, files);
    std::string set_first;
    if (options & 2) {
        std::string name = set_name.substr(0, set_name.find('\0'));
        bool fits = name.size() < kLogFileNameSize;
        FUZZ_CHECK(log.set_file_name(set_name.c_str()) == fits);
        if (fits) set_first = name;
    }
    std::string expected_name = set_first;
    if (expected_name.empty() && (options & 1) && from_ini.size() < kLogFileNameSize)
        expected_name = from_ini;

    std::vector<std::string> entries;
    while (!in.empty()) {
        std::string entry = in.short_text();
        log.write(entry.c_str());
        entries.push_back(entry.substr(0, entry.find('\0')));
        if (expected_name.empty()) continue;
        FUZZ_CHECK(ends_with(files.files[expected_name], stored_form(entries.back())));
    }
    // The ini is read at the first entry, not before.
    FUZZ_CHECK(std::string(log.file_name()) == (entries.empty() ? set_first : expected_name));

    for (const auto& [name, content] : files.files) {
        if (name == kConfigurationFileName) continue;
        FUZZ_CHECK(name == expected_name);
        for (size_t i = 0; i < content.size(); ++i)
            if (content[i] == '\n') FUZZ_CHECK(i > 0 && content[i - 1] == '\r');
    }
    return 0;
}
