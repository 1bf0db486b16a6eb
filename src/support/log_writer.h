// SPDX-License-Identifier: MIT
// The log writer: one time-stamped entry per text, appended to the log file while
// a log file name is set (by ArquivoLog or by sattavio.ini).  Never fails towards
// its caller: an entry that cannot be written is dropped.  While no name is set,
// every entry looks at sattavio.ini, but reads it only when it has changed.
#pragma once

#include <cstddef>
#include <string>

#include "platform/services.h"

namespace torvex {

constexpr size_t kLogFileNameSize = 100;  // 99 characters and the terminator

class LogWriter {
public:
    LogWriter(Clock& clock, FileAccess& files) : clock_(clock), files_(files) {}

    // Appends "\n<dd/mm/yyyy hh:mm:ss:ms > <text>" with every line feed stored as
    // CR LF, the way a text-mode file stores it.  Throws nothing but the unwinding
    // of a cancelled thread: an entry that cannot be built (out of memory) is
    // dropped like one that cannot be written.
    void write(const char* text);
    // The entry that follows a failed open or write of the port:
    // "Motivo: <the system's text> (<its error number>)".
    void write_reason(const SystemResult& failure);

    // Replaces the log file name (ArquivoLog).  Null or empty switches logging off.
    // A name of 100 characters or more does not fit and is refused: the current
    // name stays and false is returned.
    bool set_file_name(const char* name);
    const char* file_name() const { return name_; }
    bool enabled() const { return name_[0] != '\0'; }

    // The time stamp of an entry, without translation of its leading line feed.
    static std::string time_stamp(const LocalTime& time);

private:
    void read_configuration();

    Clock& clock_;
    FileAccess& files_;
    char name_[kLogFileNameSize] = {};
    // The configuration file as it was when last looked at: while it stays so
    // (missing, or giving no name), it is not read again.
    bool configuration_known_ = false;
    FileIdentity configuration_;
};

}  // namespace torvex
