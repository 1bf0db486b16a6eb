// SPDX-License-Identifier: MIT
// SHA-256 (FIPS 180-4) of a byte string, as lower-case hex: what the wind-down
// report gives for each file it saves, to be checked with sha256sum.
#pragma once

#include <string>
#include <string_view>

namespace torvex::cli {

std::string sha256_hex(std::string_view bytes);

}  // namespace torvex::cli
