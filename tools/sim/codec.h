// SPDX-License-Identifier: MIT
// Byte-level helpers shared by the simulator: little-endian words, Base64 and zlib.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace torvex::sim {

uint32_t read_le32(const unsigned char* bytes);
void append_le32(std::string& out, uint32_t value);

// Standard alphabet with "=" padding, no line breaks.
std::string base64_encode(const std::string& bytes);

// A complete zlib stream of the bytes.
std::string zlib_compress(const std::string& bytes);

// The bytes of a zlib stream; nothing when the stream is damaged, ends early or
// would grow past max_output bytes (then *too_large, when given, is set).  Bytes
// after the end of the stream are ignored.
std::optional<std::string> zlib_decompress(const std::string& stream,
                                           size_t max_output = 64u << 20,
                                           bool* too_large = nullptr);

}  // namespace torvex::sim
