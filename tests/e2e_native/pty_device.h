// SPDX-License-Identifier: MIT
// The device end of a pseudo-terminal, played by a test: the library opens the
// line through a link, the test reads its requests and writes the device's bytes.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace torvex::e2e {

class PtyDevice {
public:
    PtyDevice() = default;
    PtyDevice(const PtyDevice&) = delete;
    PtyDevice& operator=(const PtyDevice&) = delete;
    ~PtyDevice() {
        if (device_ >= 0) ::close(device_);
        if (line_ >= 0) ::close(line_);
    }

    // Opens the pty (raw) and links `link` to its line end; false on failure.
    // The line end stays open here too, so the library's close never hangs it up.
    bool start(const std::string& link) {
        char name[128];
        if (::openpty(&device_, &line_, name, nullptr, nullptr) != 0) return false;
        termios raw;
        ::tcgetattr(line_, &raw);
        ::cfmakeraw(&raw);
        ::tcsetattr(line_, TCSANOW, &raw);
        ::fcntl(line_, F_SETFL, O_NONBLOCK);
        ::unlink(link.c_str());
        return ::symlink(name, link.c_str()) == 0;
    }

    // One request's payload; empty when none came within 30 s.
    std::string read_request() {
        std::string header;
        if (!read_exactly(header, 8)) return "";
        uint32_t length = 0;
        for (int i = 0; i < 4; ++i) length |= uint32_t{static_cast<uint8_t>(header[4 + i])} << (8 * i);
        std::string rest;
        return read_exactly(rest, length + 1) ? rest.substr(0, length) : "";
    }
    // The session number a request payload starts with.
    static int session_of(const std::string& request) {
        return std::atoi(request.substr(0, request.find('|')).c_str());
    }

    // Writes the device's bytes, waiting while the line is full.
    void send(const std::string& bytes) {
        for (size_t at = 0; at < bytes.size();) {
            ssize_t n = ::write(device_, bytes.data() + at, bytes.size() - at);
            if (n <= 0) return;
            at += static_cast<size_t>(n);
        }
    }

    // Fills the queue toward the device, as a device that has stopped reading
    // leaves it: a write of the library's then cannot go out.
    // The kernel moves queued bytes along behind the writer's back: full only
    // once it has stayed full for a while, down to the last byte.
    void stop_reading() {
        const std::string filler(4096, 'f');
        for (size_t piece : {size_t{4096}, size_t{64}, size_t{1}})
            for (int still_full = 0; still_full < 5;) {
                if (::write(line_, filler.data(), piece) > 0) {
                    still_full = 0;
                } else {
                    ++still_full;
                    ::usleep(10000);
                }
            }
    }
    // Drops whatever is queued toward the device.
    void discard_input() {
        char chunk[65536];
        for (pollfd p{device_, POLLIN, 0}; ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN);)
            if (::read(device_, chunk, sizeof chunk) <= 0) break;
    }

private:
    bool read_exactly(std::string& into, size_t n) {
        char chunk[65536];
        while (n > 0) {
            pollfd p{device_, POLLIN, 0};
            if (::poll(&p, 1, 30000) <= 0) return false;
            ssize_t got = ::read(device_, chunk, std::min(n, sizeof chunk));
            if (got <= 0) return false;
            into.append(chunk, static_cast<size_t>(got));
            n -= static_cast<size_t>(got);
        }
        return true;
    }

    int device_ = -1, line_ = -1;  // the device's end, and the line's end held open
};

}  // namespace torvex::e2e
