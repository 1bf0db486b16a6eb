// SPDX-License-Identifier: MIT
#include "support/log_writer.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "support/log_configuration.h"
#include "support/thread_cancellation.h"

namespace torvex {

std::string LogWriter::time_stamp(const LocalTime& t) {
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "\n%02d/%02d/%04d %02d:%02d:%02d:%-3d ", t.day, t.month,
                  t.year, t.hour, t.minute, t.second, t.millisecond);
    return stamp;
}

void LogWriter::read_configuration() {
    if (enabled()) return;  // once a name is set the file is not read again
    // A file created or mended since the last look is read at this entry.
    FileIdentity now = files_.identity(kConfigurationFileName);
    if (configuration_known_ && now == configuration_) return;
    configuration_ = now;
    configuration_known_ = !now.exists;  // a file that is there counts once it was read
    if (!now.exists) return;
    char text[kConfigurationReadSize];
    long read = files_.read_prefix(kConfigurationFileName, text, sizeof text);
    if (read < 0) return;  // there but not readable: tried again at the next entry
    configuration_known_ = true;
    if (read == 0) return;
    std::string name = log_file_name_from_configuration(text, static_cast<size_t>(read));
    if (name.size() < kLogFileNameSize) std::memcpy(name_, name.c_str(), name.size() + 1);
}

void LogWriter::write(const char* text) {
    try {
        LocalTime now = clock_.local_time();
        read_configuration();
        if (!enabled()) return;

        std::string entry = time_stamp(now);
        if (text) entry += text;
        std::string stored;
        stored.reserve(entry.size() + entry.size() / 16 + 2);
        for (char c : entry) {
            if (c == '\n') stored += '\r';
            stored += c;
        }
        files_.append(name_, stored.data(), stored.size());
    }
    TORVEX_LET_CANCELLATION_THROUGH
    catch (...) {
        // Diagnostics never fail towards the caller, least of all mid-exchange.
    }
}

void LogWriter::write_reason(const SystemResult& failure) {
    try {
        std::string entry = "Motivo: " + failure.text;
        if (!failure.text.empty()) entry += ' ';
        entry += "(" + std::to_string(failure.error) + ")";
        write(entry.c_str());
    }
    TORVEX_LET_CANCELLATION_THROUGH
    catch (...) {
    }
}

bool LogWriter::set_file_name(const char* name) {
    size_t length = name ? std::strlen(name) : 0;
    if (length >= kLogFileNameSize) return false;
    std::memset(name_, 0, sizeof name_);
    if (length) std::memcpy(name_, name, length);
    return true;
}

}  // namespace torvex
