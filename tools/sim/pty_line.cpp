// SPDX-License-Identifier: MIT
// The pseudo-terminal of --link, which the host opens as its serial port.  The
// simulator talks on the master side and keeps the terminal (slave) side open
// itself for its whole life, so that the host opening and closing the port
// between exchanges never hangs the line up.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <pty.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "serial_line_posix.h"

namespace torvex::sim {

namespace {

bool make_raw(int fd) {
    termios t{};
    if (tcgetattr(fd, &t) != 0) return false;
    cfmakeraw(&t);
    cfsetispeed(&t, B115200);
    cfsetospeed(&t, B115200);
    t.c_cflag |= CLOCAL | CREAD;
    return tcsetattr(fd, TCSANOW, &t) == 0;
}

// The descriptor of the line is the master side.
class PtyLine final : public DescriptorLine {
public:
    PtyLine() : DescriptorLine(false) {}
    ~PtyLine() override { close_all(); }

    // Opens the pair, makes both sides raw and the master non-blocking, and
    // points link_path (a symlink, replaced if one is there) at the terminal.
    bool open(const std::string& link_path, std::string& error) {
        char name[256] = {};
        if (openpty(&fd_, &slave_, name, nullptr, nullptr) != 0) {
            error = system_reason("openpty");
            return false;
        }
        terminal_path_ = name;
        if (!make_raw(slave_) || !make_raw(fd_)) {
            error = system_reason("setting the line raw");
            return false;
        }
        int flags = fcntl(fd_, F_GETFL);
        if (flags < 0 || fcntl(fd_, F_SETFL, flags | O_NONBLOCK) != 0) {
            error = system_reason("fcntl");
            return false;
        }
        fcntl(fd_, F_SETFD, FD_CLOEXEC);
        fcntl(slave_, F_SETFD, FD_CLOEXEC);

        struct stat st {};
        if (lstat(link_path.c_str(), &st) == 0) {
            if (!S_ISLNK(st.st_mode)) {
                error = link_path + " exists and is not a symlink";
                return false;
            }
            if (unlink(link_path.c_str()) != 0) {
                error = system_reason("removing " + link_path);
                return false;
            }
        }
        if (symlink(terminal_path_.c_str(), link_path.c_str()) != 0) {
            error = system_reason("symlink " + link_path);
            return false;
        }
        link_path_ = link_path;
        return true;
    }

    const std::string& name() const override { return terminal_path_; }

    // The host's end sees its line hang up; the next open finds the new terminal.
    bool hang_up() override {
        const std::string link_path = link_path_;
        close_all();
        return open(link_path, reason_);
    }

private:
    // Removes the symlink (if it still points at this terminal) and closes both sides.
    void close_all() {
        if (!link_path_.empty()) {
            char target[256];
            ssize_t n = readlink(link_path_.c_str(), target, sizeof target - 1);
            if (n >= 0 && std::string(target, static_cast<size_t>(n)) == terminal_path_)
                unlink(link_path_.c_str());
            link_path_.clear();
        }
        if (slave_ >= 0) ::close(slave_);
        if (fd_ >= 0) ::close(fd_);
        slave_ = fd_ = -1;
    }

    int slave_ = -1;
    std::string terminal_path_;
    std::string link_path_;
};

}  // namespace

std::unique_ptr<SerialLine> open_pty_link(const std::string& link_path, std::string& error) {
    auto line = std::make_unique<PtyLine>();
    if (!line->open(link_path, error)) return nullptr;
    return line;
}

}  // namespace torvex::sim
