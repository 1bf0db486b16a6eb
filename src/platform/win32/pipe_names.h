// SPDX-License-Identifier: MIT
// What tells a named pipe from a serial port, and a pipe whose other end has
// gone.  Plain text and numbers (the values of winerror.h), so that the rules
// are also checked off Windows.
#pragma once

#include <cstdint>
#include <string>

namespace torvex {

// "\\.\pipe\NAME": Windows takes the prefix in any case.
inline bool is_pipe_path(const std::string& path) {
    static const char kPrefix[] = "\\\\.\\pipe\\";
    const size_t n = sizeof kPrefix - 1;
    if (path.size() <= n) return false;
    for (size_t i = 0; i < n; ++i) {
        char c = path[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != kPrefix[i]) return false;
    }
    return true;
}

// The other end closed or let go of the pipe: as a device unplugged, nothing
// will come on this handle again.
inline bool is_pipe_gone_error(uint32_t code) {
    switch (code) {
        case 109:  // ERROR_BROKEN_PIPE: the server closed it
        case 232:  // ERROR_NO_DATA: the pipe is being closed
        case 233:  // ERROR_PIPE_NOT_CONNECTED: the server disconnected this client
            return true;
        default:
            return false;
    }
}

}  // namespace torvex
