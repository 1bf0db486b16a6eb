// SPDX-License-Identifier: MIT
#include "pty_device.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <pty.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace torvex::sim {

namespace {

// Gives the simulator a raw pseudo-terminal that a host reaches through a symlink. open creates
// the pair, configures both sides and only then sets the link, so a host following it does not
// meet a half-configured terminal. link_path_ is set last, so close, which the destructor also
// runs, removes only a link this object made, yet still releases the descriptors a failed open
// left.
bool make_raw(int fd) {
    termios t{};
    if (tcgetattr(fd, &t) != 0) return false;
    cfmakeraw(&t);
    cfsetispeed(&t, B115200);
    cfsetospeed(&t, B115200);
    t.c_cflag |= CLOCAL | CREAD;
    return tcsetattr(fd, TCSANOW, &t) == 0;
}

std::string errno_text(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

}  // namespace

PtyDevice::~PtyDevice() { close(); }

bool PtyDevice::open(const std::string& link_path, std::string& error) {
    char name[256] = {};
    if (openpty(&master_, &slave_, name, nullptr, nullptr) != 0) {
        error = errno_text("openpty");
        return false;
    }
    terminal_path_ = name;
    if (!make_raw(slave_) || !make_raw(master_)) {
        error = errno_text("setting the line raw");
        return false;
    }
    int flags = fcntl(master_, F_GETFL);
    if (flags < 0 || fcntl(master_, F_SETFL, flags | O_NONBLOCK) != 0) {
        error = errno_text("fcntl");
        return false;
    }
    fcntl(master_, F_SETFD, FD_CLOEXEC);
    fcntl(slave_, F_SETFD, FD_CLOEXEC);

    struct stat st {};
    // lstat looks at the link itself. stat would follow it and report a link to a vanished
    // terminal as missing, and symlink would then fail because the path exists.
    if (lstat(link_path.c_str(), &st) == 0) {
        if (!S_ISLNK(st.st_mode)) {
            error = link_path + " exists and is not a symlink";
            return false;
        }
        if (unlink(link_path.c_str()) != 0) {
            error = errno_text(("removing " + link_path).c_str());
            return false;
        }
    }
    if (symlink(terminal_path_.c_str(), link_path.c_str()) != 0) {
        error = errno_text(("symlink " + link_path).c_str());
        return false;
    }
    link_path_ = link_path;
    return true;
}

void PtyDevice::close() {
    if (!link_path_.empty()) {
        char target[256];
        ssize_t n = readlink(link_path_.c_str(), target, sizeof target - 1);
        // readlink writes no terminator, so n alone marks the end of target.
        if (n >= 0 && std::string(target, static_cast<size_t>(n)) == terminal_path_)
            unlink(link_path_.c_str());
        link_path_.clear();
    }
    if (slave_ >= 0) ::close(slave_);
    if (master_ >= 0) ::close(master_);
    slave_ = master_ = -1;
}

}  // namespace torvex::sim
