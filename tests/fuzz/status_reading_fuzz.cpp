// SPDX-License-Identifier: MIT
// The status readings of a response text, and the last-error text made of them.
//
// Input: one byte of options (bit 0 four fields; bits 1-2 the code capacity:
// 28, 280, or a byte that follows), then the response text.
//
// Properties: every field read lies inside the response, is not empty, holds no
// "|" and fits its capacity; the fields follow one another in the text; the
// last-error text is "Codigo: <code>.\n<message>" cut to 799 characters and the
// code stays.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "commands/status_reading.h"
#include "fuzz/fuzz_input.h"
#include "support/last_error.h"

namespace {

bool inside(std::string_view field, std::string_view text) {
    return field.empty() ||
           (field.data() >= text.data() && field.data() + field.size() <= text.data() + text.size());
}

// A field as "%.*s" prints it: up to its first zero byte.
std::string up_to_zero(std::string_view field) {
    return std::string(field.substr(0, std::min(field.size(), field.find('\0'))));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace torvex;
    fuzz::InputReader in(data, size);
    uint8_t options = in.byte();
    StatusLayout layout = options & 1 ? StatusLayout::four_fields : StatusLayout::three_fields;
    size_t capacity = (options & 6) == 0 ? 28 : (options & 6) == 2 ? 280 : in.byte() + 1u;
    // On the heap at its exact size, so that a read past its end is caught.
    std::string owned = in.rest();
    std::unique_ptr<char[]> bytes(new char[owned.size() ? owned.size() : 1]);
    std::memcpy(bytes.get(), owned.data(), owned.size());
    std::string_view response(bytes.get(), owned.size());

    StatusFields fields = read_status_fields(response, layout, capacity);
    const bool four = layout == StatusLayout::four_fields;
    FUZZ_CHECK(fields.read >= 0 && fields.read <= (four ? 3 : 2));
    FUZZ_CHECK(complete(fields, layout) == (fields.read == (four ? 3 : 2)));
    std::string_view read_fields[] = {fields.code, fields.second_code, fields.message};
    const char* previous_end = response.data();
    int stored = 0;
    for (int i = 0; i < 3; ++i) {
        std::string_view f = read_fields[i];
        if (!four && i == 1) {
            FUZZ_CHECK(f.empty());
            continue;
        }
        if (f.empty()) continue;
        ++stored;
        FUZZ_CHECK(inside(f, response));
        FUZZ_CHECK(f.find('|') == std::string_view::npos);
        // Each field stands behind a "|" that follows the previous one.
        FUZZ_CHECK(f.data() > previous_end && f.data()[-1] == '|');
        previous_end = f.data() + f.size();
    }
    FUZZ_CHECK(stored == fields.read);
    FUZZ_CHECK(fields.code.size() < capacity);
    FUZZ_CHECK(fields.second_code.size() < kSecondCodeCapacity);

    LastError last_error;
    last_error.set(0x1234, "old");
    write_status_text(last_error, fields);
    FUZZ_CHECK(last_error.code() == 0x1234);
    std::string expected = "Codigo: " + up_to_zero(fields.code) + ".\n" + up_to_zero(fields.message);
    expected = expected.substr(0, kErrorTextSize - 1);
    FUZZ_CHECK(std::string(last_error.text()) == expected);
    return 0;
}
