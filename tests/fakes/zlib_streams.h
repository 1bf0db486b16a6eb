// SPDX-License-Identifier: MIT
// zlib streams made with the real zlib, for replies scripted in tests and benchmarks.
#pragma once

#include <zlib.h>

#include <string>

namespace torvex::testing {

inline std::string zlib_stream(const std::string& text, int level = 6) {
    uLongf length = compressBound(text.size());
    std::string out(length, '\0');
    compress2(reinterpret_cast<Bytef*>(&out[0]), &length,
              reinterpret_cast<const Bytef*>(text.data()), text.size(), level);
    out.resize(length);
    return out;
}

}  // namespace torvex::testing
