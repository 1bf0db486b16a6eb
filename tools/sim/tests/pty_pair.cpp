// SPDX-License-Identifier: MIT
// torvex-pty-pair LINK_A LINK_B: two pseudo-terminals joined like the two ends
// of a null-modem cable.  LINK_A and LINK_B become symlinks to their terminal
// sides; what one end writes, the other reads.  "ready" on standard output once
// both are there; SIGTERM or SIGINT remove the links and close both terminals,
// which is the line going away for whoever has one open.
//
// The pair keeps both terminal sides open itself, so that an end opened and
// closed between exchanges (the library does so) never hangs the line up.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <pty.h>
#include <string>
#include <termios.h>
#include <unistd.h>

namespace {

volatile std::sig_atomic_t g_stop = 0;
void on_signal(int) { g_stop = 1; }

struct End {
    int master = -1, slave = -1;
    std::string link;
};

bool open_end(End& end, const char* link) {
    char name[256] = {};
    if (openpty(&end.master, &end.slave, name, nullptr, nullptr) != 0) return false;
    termios t{};
    tcgetattr(end.slave, &t);
    cfmakeraw(&t);
    tcsetattr(end.slave, TCSANOW, &t);
    unlink(link);
    if (symlink(name, link) != 0) return false;
    end.link = link;
    return true;
}

// Copies what `from` has to `to`; false when `from` cannot be read.
bool relay(const End& from, const End& to) {
    char buffer[65536];
    ssize_t got = read(from.master, buffer, sizeof buffer);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) return true;
    if (got <= 0) return false;
    for (ssize_t done = 0; done < got;) {
        ssize_t put = write(to.master, buffer + done, static_cast<size_t>(got - done));
        if (put < 0 && errno == EINTR) continue;
        if (put < 0) return false;
        done += put;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: torvex-pty-pair LINK_A LINK_B\n");
        return 2;
    }
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);

    End a, b;
    if (!open_end(a, argv[1]) || !open_end(b, argv[2])) {
        std::fprintf(stderr, "torvex-pty-pair: %s\n", std::strerror(errno));
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    while (!g_stop) {
        pollfd fds[2] = {{a.master, POLLIN, 0}, {b.master, POLLIN, 0}};
        if (poll(fds, 2, 500) <= 0) continue;
        if ((fds[0].revents & POLLIN) && !relay(a, b)) break;
        if ((fds[1].revents & POLLIN) && !relay(b, a)) break;
    }
    for (End* end : {&a, &b}) {
        unlink(end->link.c_str());
        close(end->slave);
        close(end->master);
    }
    return 0;
}
