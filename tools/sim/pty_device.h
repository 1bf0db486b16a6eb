// SPDX-License-Identifier: MIT
// The pseudo-terminal the host opens as its serial port.  The simulator talks on
// the master side and keeps the terminal (slave) side open itself for its whole
// life, so that the host opening and closing the port between exchanges never
// hangs the line up.
#pragma once

#include <string>

namespace torvex::sim {

class PtyDevice {
public:
    PtyDevice() = default;
    ~PtyDevice();
    PtyDevice(const PtyDevice&) = delete;
    PtyDevice& operator=(const PtyDevice&) = delete;

    // Opens the pair, makes both sides raw and the master non-blocking, and
    // points link_path (a symlink, replaced if one is there) at the terminal.
    // On failure returns false with a message in error.
    bool open(const std::string& link_path, std::string& error);

    int master() const { return master_; }
    const std::string& terminal_path() const { return terminal_path_; }

    // Removes the symlink (if it still points at this terminal) and closes both sides.
    void close();

private:
    int master_ = -1;
    int slave_ = -1;
    std::string terminal_path_;
    std::string link_path_;
};

}  // namespace torvex::sim
