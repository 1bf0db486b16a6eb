// SPDX-License-Identifier: MIT
// The Base64 decoder behind Base64ToAscii: the documents that the sale,
// cancellation and log-extraction replies carry.
#pragma once

#include <cstddef>
#include <string_view>

namespace torvex {

// Decodes the standard alphabet (RFC 4648) of text into output, at most capacity
// bytes, and returns the count written.  Every other byte ("=", blanks, line
// ends) is skipped and ends nothing, so padding plays no part: a group ends when
// it has four values or the text ends.  Writes no terminator.
size_t decode_base64(std::string_view text, char* output, size_t capacity);

// The payload field that begins at text: everything up to the next "|" or the
// end, so the fields behind the document do not land in the result.
std::string_view payload_field(const char* text);

}  // namespace torvex
