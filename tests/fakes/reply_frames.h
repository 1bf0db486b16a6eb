// SPDX-License-Identifier: MIT
// Frames on the wire: replies as the device sends them, for scripting the fake
// port, and the payload of the requests the library wrote.
#pragma once

#include <cstdint>
#include <string>

namespace torvex::testing {

inline std::string le32(uint32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(v >> (8 * i));
    return s;
}

// control | seq | 0 0 0 | value | length | payload | checksum
inline std::string reply_frame(const std::string& payload, uint8_t control = 1,
                               uint32_t declared = UINT32_MAX, int checksum_delta = 0,
                               uint8_t sequence = 7) {
    std::string f;
    f += static_cast<char>(control);
    f += static_cast<char>(sequence);
    f += std::string(3, '\0');
    f += le32(0);
    f += le32(declared == UINT32_MAX ? static_cast<uint32_t>(payload.size()) : declared);
    f += payload;
    unsigned sum = 0;
    for (size_t i = 1; i < f.size(); ++i) sum += static_cast<uint8_t>(f[i]);
    f += static_cast<char>(static_cast<uint8_t>(sum + checksum_delta));
    return f;
}

// The payload of a request frame: the frame less its 8-byte header and its
// checksum byte.
inline std::string request_payload(const std::string& frame) {
    return frame.substr(8, frame.size() - 9);
}

}  // namespace torvex::testing
