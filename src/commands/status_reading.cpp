// SPDX-License-Identifier: MIT
#include "commands/status_reading.h"

#include <cstdio>

namespace torvex {

// The fields are views into response, so they hold only while that buffer is unchanged. Reading
// stops at the first missing, empty or overlong field, and those read before it are kept.
StatusFields read_status_fields(std::string_view response, StatusLayout layout,
                                size_t code_capacity) {
    const bool four = layout == StatusLayout::four_fields;
    // Field 0 (the session number) is skipped, but must be there and not empty.
    const int wanted = four ? 4 : 3;
    // One more than the whole response, so that the capacity - 1 test below can never reject a
    // field with no limit.
    const size_t unlimited = response.size() + 1;
    StatusFields out;
    size_t at = 0;
    for (int field = 0; field < wanted; ++field) {
        if (field > 0) {
            // After a field, at rests on the "|" that ended it, or on the end of the response when
            // there are no more fields.
            if (at >= response.size() || response[at] != '|') break;
            ++at;
        }
        size_t end = response.find('|', at);
        if (end == std::string_view::npos) end = response.size();
        size_t length = end - at;
        size_t capacity = field == 1 ? code_capacity
                          : (four && field == 2) ? kSecondCodeCapacity
                                                 : unlimited;
        // Capacities include a terminator: a capacity of 6 admits 5 characters.
        if (length == 0 || length > capacity - 1) break;
        std::string_view value = response.substr(at, length);
        at = end;
        if (field == 0) continue;
        if (field == 1)
            out.code = value;
        else if (four && field == 2)
            out.second_code = value;
        else
            out.message = value;
        ++out.read;
    }
    return out;
}

bool complete(const StatusFields& fields, StatusLayout layout) {
    // The session number is not counted in read, so four fields give 3.
    return fields.read == (layout == StatusLayout::four_fields ? 3 : 2);
}

void write_status_text(LastError& last_error, const StatusFields& fields) {
    // An empty view may have a null data pointer, which must not reach "%.*s"; the explicit
    // precision is needed because views have no terminator.
    auto chars = [](std::string_view v) { return v.empty() ? "" : v.data(); };
    char text[kErrorTextSize];
    std::snprintf(text, sizeof text, "Codigo: %.*s.\n%.*s", static_cast<int>(fields.code.size()),
                  chars(fields.code), static_cast<int>(fields.message.size()),
                  chars(fields.message));
    last_error.set_text(text);
}

}  // namespace torvex
