// SPDX-License-Identifier: MIT
// The one writer of a failed call's response: the library's own failure form
// "%06d|9999|<message>" (or the port opener's fixed text), the last-error record
// and the log entry, each outcome with its own fixed treatment of the two.
#pragma once

#include <cstdint>

#include "support/last_error.h"
#include "support/log_writer.h"
#include "support/written_extent.h"

namespace torvex {

extern const char kPortFailureResponse[];  // "Erro ao tentar abrir a porta"

enum class Outcome {
    refused,          // nothing sent: record reset, the response logged
    port_not_opened,  // the port opener's text, not the failure form: record reset, logged
    write_failed,     // record set to the write error with the message as its text, logged
    timed_out,        // record reset; the caller logs the response with the rest
    damaged_reply,    // as timed_out: a reply came, but its checksum failed
    internal_error,   // the record untouched, nothing logged
};

// A response area bound to the call's session, the record and the log.
class ResponseWriter {
public:
    ResponseWriter(const TrackedArea& area, int32_t session, LastError& last_error, LogWriter& log)
        : area_(area), session_(session), last_error_(last_error), log_(log) {}

    // The response of the failed call; message is ignored for port_not_opened.
    void fail(Outcome outcome, const char* message) const;

    const TrackedArea& area() const { return area_; }

private:
    void write_form(const char* message) const;

    TrackedArea area_;
    int32_t session_;
    LastError& last_error_;
    LogWriter& log_;
};

}  // namespace torvex
