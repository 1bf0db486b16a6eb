// SPDX-License-Identifier: MIT
// Status reading: the status code and message of a response text, read into the
// last-error text as "Codigo: %s.\n%s".
#pragma once

#include <cstddef>
#include <string_view>

#include "support/last_error.h"

namespace torvex {

enum class StatusLayout {
    three_fields,  // session | code | message
    four_fields,   // session | code | second code | message (sale and cancellation)
};

constexpr size_t kSecondCodeCapacity = 100;

// The fields read from the front of a response.  A field is a non-empty run of
// characters other than "|"; an empty field, a field longer than its capacity
// less one, or a missing "|" where another field must follow ends the scan, and
// the fields read before that point count.  The views point into the response.
struct StatusFields {
    int read = 0;  // fields stored: code, then second code (four fields), then message
    std::string_view code, second_code, message;
};

StatusFields read_status_fields(std::string_view response, StatusLayout layout,
                                size_t code_capacity);

// True when every field of the layout was read.
bool complete(const StatusFields& fields, StatusLayout layout);

// Replaces the last-error text by "Codigo: <code>.\n<message>", cut to the
// record's 799 characters; unread fields count as empty.  The code stays.
void write_status_text(LastError& last_error, const StatusFields& fields);

}  // namespace torvex
