// SPDX-License-Identifier: MIT
#include "commands/command_table.h"

#include <cstdio>
#include <cstring>

namespace torvex {

// Joins a command's arguments into request text by the fields of its row, and builds beside it the
// text for display, with each secret replaced by kSecretMask. Both grow together, one field and
// one separator at a time.
const char kSecretMask[] = "********";

ParameterText build_parameter_text(const ParameterRow& parameters, const Arguments& arguments) {
    ParameterText out;
    size_t room = 0;
    for (size_t i = 0; i < parameters.field_count; ++i) {
        const char* t = arguments[i].text;
        // Twelve covers the longest int32_t, -2147483648 with 11 characters, and the separator.
        room += 12 + (parameters.fields[i].kind == FieldKind::text && t ? std::strlen(t) : 0);
    }
    out.text.reserve(room);
    for (size_t i = 0; i < parameters.field_count; ++i) {
        const ParameterField& field = parameters.fields[i];
        if (i > 0) {
            out.text += '|';
            out.display += '|';
        }
        // Marks where this field begins, so only its own characters are copied to display.
        const size_t start = out.text.size();
        if (field.kind == FieldKind::text) {
            if (arguments[i].text) out.text += arguments[i].text;
        } else {
            // Any number is written whole, whatever its width.
            char digits[24];
            // Width 6 turns 1234 into 001234.
            int n = std::snprintf(digits, sizeof digits, "%0*d", static_cast<int>(field.width),
                                  static_cast<int>(arguments[i].number));
            out.text.append(digits, n > 0 ? static_cast<size_t>(n) : 0);
        }
        if (field.secret)
            out.display += kSecretMask;
        else
            out.display.append(out.text, start, std::string::npos);
    }
    return out;
}

}  // namespace torvex
