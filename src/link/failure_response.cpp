// SPDX-License-Identifier: MIT
#include "link/failure_response.h"

#include <cstdio>
#include <cstring>

namespace torvex {

// Turns a failed call's outcome into response text in the bound area, the last-error record and,
// for some outcomes, a log entry. The fail method picks the steps for each outcome, and write_form
// builds the text from session and message. Their order matters where one step reads what another
// has just stored.
const char kPortFailureResponse[] = "Erro ao tentar abrir a porta";

void ResponseWriter::write_form(const char* message) const {
    area_.clear();
    // "%06d|9999|" takes at most 16 bytes; the rest is the message and the zero.
    area_.written->wrote(std::strlen(message) + 32);
    // Session 42 gives "000042|9999|" and then the message, cut short if the area is smaller.
    std::snprintf(area_.bytes, area_.size(), "%06d|9999|%s", static_cast<int>(session_), message);
}

void ResponseWriter::fail(Outcome outcome, const char* message) const {
    switch (outcome) {
        case Outcome::refused:
            last_error_.reset();
            write_form(message);
            log_.write(area_.bytes);
            break;
        case Outcome::port_not_opened:
            area_.clear();
            area_.copy(0, kPortFailureResponse, sizeof kPortFailureResponse);
            log_.write(area_.bytes);
            last_error_.reset();
            break;
        case Outcome::write_failed:
            // This comes first because the response text is read back from the record.
            last_error_.set(kErrorWriteFailed, message);
            write_form(last_error_.text());
            log_.write(area_.bytes);
            break;
        case Outcome::timed_out:
        case Outcome::damaged_reply:
            write_form(message);
            last_error_.reset();
            break;
        case Outcome::internal_error:
            write_form(message);
            break;
    }
}

}  // namespace torvex
