// SPDX-License-Identifier: MIT
// The serial port on Linux (--port) and the stop signals, taken through a
// signalfd in the same poll() as the line.
#include "serial_line_posix.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

namespace torvex::sim {

namespace {

// Opens a tty as a raw line held exclusively, and waits for it and for the stop signals in a
// single poll(). catch_stop_requests has to run first: it fills g_signal_fd, which poll_line and
// pause_for_stop then watch, and while that is -1 poll() skips the entry and no stop is seen.
// After that a caller opens a line, waits for events and reads or writes until it gets 0 (nothing
// now) or -1 (gone, with a reason).
int g_signal_fd = -1;

// Reads the signal that came, says so; true when it is one.
bool take_signal() {
    signalfd_siginfo info{};
    // The descriptor is blocking, so this is called only after poll() has reported it readable.
    // Each read consumes one signal.
    if (read(g_signal_fd, &info, sizeof info) <= 0) return false;
    std::fprintf(stderr, "torvex-sim: signal %u, stopping\n", info.ssi_signo);
    return true;
}

bool set_raw_115200_8n1(int fd) {
    termios t{};
    if (tcgetattr(fd, &t) != 0) return false;
    cfmakeraw(&t);
    t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
    t.c_cflag |= CS8 | CLOCAL | CREAD;
    // With both at 0 a read returns at once, giving 0 bytes when nothing is there. That is why
    // PortLine passes true for zero_is_nothing.
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    cfsetispeed(&t, B115200);
    cfsetospeed(&t, B115200);
    return tcsetattr(fd, TCSANOW, &t) == 0;
}

// What the port's path named when it was first opened.  A pseudo-terminal's
// number is handed to the next terminal that asks once its pair is gone, so a
// path that still names the same number may be another program's terminal.
struct PortIdentity {
    std::string target;  // the terminal the path resolved to
    bool pts = false;    // a pseudo-terminal's terminal side
    bool link = false;   // the path is a symbolic link...
    ino_t link_inode = 0;  // ...this one: made again, it names a terminal afresh
    timespec link_changed{};
};

PortIdentity identity_of(const std::string& path) {
    PortIdentity id;
    char resolved[PATH_MAX];
    if (realpath(path.c_str(), resolved)) id.target = resolved;
    id.pts = id.target.compare(0, 9, "/dev/pts/") == 0;
    struct stat st{};
    if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        id.link = true;
        id.link_inode = st.st_ino;
        id.link_changed = st.st_ctim;
    }
    return id;
}

// A pseudo-terminal is reopened only through a link made again since (the pair
// that came back says where its new terminal is); a pts path itself never.
bool same_link(const PortIdentity& a, const PortIdentity& b) {
    return a.link_inode == b.link_inode && a.link_changed.tv_sec == b.link_changed.tv_sec &&
           a.link_changed.tv_nsec == b.link_changed.tv_nsec;
}

class PortLine final : public DescriptorLine {
public:
    explicit PortLine(std::string path) : DescriptorLine(true), path_(std::move(path)) {}
    ~PortLine() override { close(); }

    // Opens, locks against every other opener and sets the line; false with reason_.
    bool open() {
        fd_ = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd_ < 0) return fail(system_reason("cannot open the port " + path_));
        if (!isatty(fd_)) return fail("the port " + path_ + " is not a serial line");
        // flock first: a port another program holds is left as it was.
        if (flock(fd_, LOCK_EX | LOCK_NB) != 0) {
            if (errno == EWOULDBLOCK) return fail("the port " + path_ + " is held by another program");
            return fail(system_reason("cannot lock the port " + path_));
        }
        if (ioctl(fd_, TIOCEXCL) != 0) return fail(system_reason("cannot hold the port " + path_));
        if (!set_raw_115200_8n1(fd_)) return fail(system_reason("cannot set up the port " + path_));
        // Output only: a request the host sent while the port was being reopened
        // (a replug) is still there to be served.
        tcflush(fd_, TCOFLUSH);
        return true;
    }

    // Taken at the first open, for the reopens.
    void remember_identity() { first_ = identity_of(path_); }

    // At the first open only: what came before the simulator started is from a
    // host that has given up on it, as a device just powered up never sees it.
    void discard_stale_input() { tcflush(fd_, TCIFLUSH); }

    bool can_reopen() const override { return !(first_.pts && !first_.link); }

    void close() override {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

    bool reopen() override {
        close();
        PortIdentity now = identity_of(path_);
        if (first_.pts && now.target == first_.target && same_link(now, first_))
            return fail(path_ + " still names " + first_.target +
                        ", which may be another program's terminal now: not reopened");
        return open();
    }

    const std::string& name() const override { return path_; }

private:
    // The caller builds why before this runs, so errno is read before close() can change it.
    bool fail(const std::string& why) {
        reason_ = why;
        close();
        return false;
    }

    std::string path_;
    PortIdentity first_;
};

}  // namespace

long read_fd(int fd, char* buffer, size_t capacity, std::string& reason, bool zero_is_nothing) {
    for (;;) {
        ssize_t got = ::read(fd, buffer, capacity);
        if (got > 0) return static_cast<long>(got);
        if (got < 0 && errno == EINTR) continue;
        // A 0-byte read is "nothing now" on a raw tty but end of file on other descriptors; the
        // flag decides which.
        if ((got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) || (got == 0 && zero_is_nothing))
            return 0;
        reason = got == 0 ? "end of file" : std::strerror(errno);
        return -1;
    }
}

long write_fd(int fd, const char* data, size_t size, std::string& reason) {
    for (;;) {
        ssize_t put = ::write(fd, data, size);
        if (put >= 0) return static_cast<long>(put);
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
        reason = std::strerror(errno);
        return -1;
    }
}

std::string system_reason(const std::string& what) { return what + ": " + std::strerror(errno); }

bool catch_stop_requests(std::string& error) {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGHUP);
    // The signals must be blocked, or their default action would end the process before signalfd
    // could deliver them.
    sigprocmask(SIG_BLOCK, &signals, nullptr);
    g_signal_fd = signalfd(-1, &signals, SFD_CLOEXEC);
    if (g_signal_fd < 0) {
        error = system_reason("signalfd");
        return false;
    }
    // Writing to a peer that has gone then fails with EPIPE, which write_fd turns into -1, instead
    // of killing the process.
    std::signal(SIGPIPE, SIG_IGN);
    return true;
}

SerialLine::Events poll_line(int fd, bool want_output, long timeout_ms, std::string& reason) {
    SerialLine::Events events;
    pollfd fds[2] = {{fd, static_cast<short>(POLLIN | (want_output ? POLLOUT : 0)), 0},
                     {g_signal_fd, POLLIN, 0}};
    int n = poll(fds, 2, static_cast<int>(timeout_ms));
    if (n < 0) {
        if (errno != EINTR) {
            reason = system_reason("poll");
            events.failed = true;
        }
        // After EINTR all events are false, so the caller simply goes round its loop again.
        return events;
    }
    if ((fds[1].revents & POLLIN) && take_signal()) events.stop = true;
    events.input = fds[0].revents & POLLIN;
    events.output = fds[0].revents & POLLOUT;
    // A hung-up terminal also reads as readable, with nothing but end of file.
    if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) {
        char flags[32];
        std::snprintf(flags, sizeof flags, "hang-up (poll 0x%x)", fds[0].revents);
        reason = flags;
        // input can be set along with gone: on Linux, revents 0x11 is POLLIN with POLLHUP, so the
        // caller can still read first.
        events.gone = true;
    }
    return events;
}

bool pause_for_stop(long ms) {
    pollfd p{g_signal_fd, POLLIN, 0};
    for (;;) {
        int n = poll(&p, 1, static_cast<int>(ms));
        // An interrupted wait starts again with the full ms.
        if (n < 0 && errno == EINTR) continue;
        return n > 0 && take_signal();
    }
}

std::unique_ptr<SerialLine> open_named_pipe(const std::string&, std::string& error) {
    error = "--pipe makes a Windows named pipe: here use --link PATH or --port PORT";
    return nullptr;
}

std::unique_ptr<SerialLine> open_serial_port(const std::string& port, std::string& error) {
    auto line = std::make_unique<PortLine>(port);
    if (!line->open()) {
        error = line->reason();
        return nullptr;
    }
    line->remember_identity();
    line->discard_stale_input();
    return line;
}

}  // namespace torvex::sim
