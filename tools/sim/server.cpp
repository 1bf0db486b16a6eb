// SPDX-License-Identifier: MIT
#include "server.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include "request.h"

namespace torvex::sim {

namespace {

long monotonic_ms() {
    using namespace std::chrono;
    return static_cast<long>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

std::string status_of(const std::string& reply) {
    std::vector<std::string> f = split_fields(reply, 3);
    return f.size() > 1 ? f[1] : std::string("?");
}

}  // namespace

Server::Server(int master_fd, SatDevice& device, ServerOptions options)
    : master_(master_fd), device_(device), options_(options), schedule_(options_.fault) {}

int Server::run(int signal_fd) {
    for (;;) {
        long now = monotonic_ms();
        if (parser_.pending() && now - last_input_ >= kStaleInputMs) {
            std::fprintf(stderr, "torvex-sim: dropped %zu bytes of an unfinished request\n",
                         parser_.pending());
            parser_.reset();
        }

        bool output_due = !output_.empty() && now >= head_due_;
        long timeout = -1;
        if (!output_.empty() && !output_due) timeout = head_due_ - now;
        if (parser_.pending()) {
            long stale_in = std::max(0L, last_input_ + kStaleInputMs - now);
            timeout = timeout < 0 ? stale_in : std::min(timeout, stale_in);
        }

        pollfd fds[2] = {{master_, static_cast<short>(POLLIN | (output_due ? POLLOUT : 0)), 0},
                         {signal_fd, POLLIN, 0}};
        int n = poll(fds, 2, static_cast<int>(std::min(timeout, 60000L)));
        if (n < 0) {
            if (errno == EINTR) continue;
            std::perror("torvex-sim: poll");
            return 1;
        }
        if (fds[1].revents & POLLIN) {
            signalfd_siginfo info{};
            if (read(signal_fd, &info, sizeof info) > 0)
                std::fprintf(stderr, "torvex-sim: signal %u, stopping\n", info.ssi_signo);
            return 0;
        }
        now = monotonic_ms();
        if ((fds[0].revents & POLLIN) && !read_input(now)) return 1;
        if (stop_) return 1;
        if ((fds[0].revents & POLLOUT) && !write_output(now)) return 1;
        if ((fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) && !(fds[0].revents & POLLIN)) {
            // Cannot happen while the terminal side is held open; stop rather than spin.
            std::fprintf(stderr, "torvex-sim: the pty master reports a hang-up (0x%x)\n",
                         fds[0].revents);
            return 1;
        }
    }
}

bool Server::read_input(long now) {
    char buffer[65536];
    for (;;) {
        ssize_t got = read(master_, buffer, sizeof buffer);
        if (got > 0) {
            last_input_ = now;
            std::vector<std::string> rejected;
            std::vector<Request> requests = parser_.feed(buffer, static_cast<size_t>(got), rejected);
            for (const std::string& line : rejected)
                std::fprintf(stderr, "torvex-sim: ignored input: %s\n", line.c_str());
            for (const Request& r : requests) handle(r, now);
            continue;
        }
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        std::fprintf(stderr, "torvex-sim: reading the pty master: %s\n",
                     got == 0 ? "end of file" : std::strerror(errno));
        return false;
    }
}

void Server::handle(const Request& request, long now) {
    if (options_.record) {
        std::string line = record_line(request.payload) + "\n";
        std::fwrite(line.data(), 1, line.size(), options_.record);
        std::fflush(options_.record);
    }
    std::string reply = device_.handle(request.payload);
    FaultConfig fault = schedule_.next(reply.size());
    if (options_.trace) {
        RequestText r = split_request(request.payload);
        std::string shown = options_.fault.mode == FaultMode::chaos
                                ? std::string(", fault ") + fault_mode_name(fault.mode)
                                : std::string();
        std::fprintf(stderr, "torvex-sim: seq %u %s %s -> %s (%zu bytes%s)\n", request.sequence,
                     r.session.c_str(), r.wire_name.c_str(), status_of(reply).c_str(), reply.size(),
                     shown.c_str());
    }
    if (options_.after_request && !options_.after_request()) stop_ = true;

    // A new request ends a chatter in progress and lets a held reply go, first.
    drop_unfinished_output(now);
    std::vector<Chunk> out = std::move(held_);
    held_.clear();
    for (Chunk& c : plan_reply(fault, request.sequence, reply))
        (c.held ? held_ : out).push_back(std::move(c));
    queue(std::move(out), now);
}

void Server::drop_unfinished_output(long now) {
    if (output_.empty()) return;
    bool head_dropped = output_.front().ends_at_next_request;
    output_.erase(std::remove_if(output_.begin(), output_.end(),
                                 [](const Chunk& c) { return c.ends_at_next_request; }),
                  output_.end());
    if (head_dropped) {
        head_written_ = 0;
        if (!output_.empty()) head_due_ = now + std::max(0L, output_.front().delay_ms);
    }
}

void Server::queue(std::vector<Chunk> chunks, long now) {
    bool was_empty = output_.empty();
    for (Chunk& c : chunks) output_.push_back(std::move(c));
    if (was_empty && !output_.empty()) {
        head_written_ = 0;
        head_due_ = now + std::max(0L, output_.front().delay_ms);
    }
}

bool Server::write_output(long now) {
    while (!output_.empty() && now >= head_due_) {
        const Chunk& head = output_.front();
        if (head_written_ < head.bytes.size()) {
            size_t want = head.pace_ms > 0 ? 1 : head.bytes.size() - head_written_;
            ssize_t put = write(master_, head.bytes.data() + head_written_, want);
            if (put < 0) {
                if (errno == EINTR) continue;
                if (errno == EAGAIN || errno == EWOULDBLOCK) return true;  // line full: wait
                std::perror("torvex-sim: writing the pty master");
                return false;
            }
            head_written_ += static_cast<size_t>(put);
            if (head_written_ < head.bytes.size()) {
                if (head.pace_ms > 0) head_due_ = now + head.pace_ms;
                continue;
            }
        }
        output_.pop_front();
        head_written_ = 0;
        if (!output_.empty()) head_due_ = now + std::max(0L, output_.front().delay_ms);
    }
    return true;
}

}  // namespace torvex::sim
