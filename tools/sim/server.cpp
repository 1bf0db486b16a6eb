// SPDX-License-Identifier: MIT
#include "server.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "request.h"

namespace torvex::sim {

namespace {

// Taken from the steady clock, so that setting the system's time neither expires a deadline nor
// puts it off.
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

// schedule_ is built from the member options_, which works because options_ is declared before it.
// line and device are kept as references and must outlive the server.
Server::Server(SerialLine& line, SatDevice& device, ServerOptions options)
    : line_(line), device_(device), options_(options), schedule_(options_.fault) {}

// A turn waits until the nearest deadline, then reads before it writes, so that a new request can
// still end or reorder what is queued. A wait that ends without an event just starts the next
// turn, which acts on the deadline.
int Server::run() {
    for (;;) {
        long now = monotonic_ms();
        if (parser_.pending() && now >= stale_at()) {
            std::fprintf(stderr, "torvex-sim: dropped %zu bytes of an unfinished request\n",
                         parser_.pending());
            parser_.reset();
        }

        // The line is asked about output only once the head is due: a line with room to write
        // would otherwise end every wait at once, and the loop would spin through the delay.
        bool output_due = !output_.empty() && now >= head_due_;
        // -1 means no deadline and passes through the cap below unchanged. With the head due in
        // 300 ms and a request stale in 100 ms, the wait gets 100.
        long timeout = -1;
        if (!output_.empty() && !output_due) timeout = head_due_ - now;
        if (parser_.pending()) {
            long stale_in = std::max(0L, stale_at() - now);
            timeout = timeout < 0 ? stale_in : std::min(timeout, stale_in);
        }

        SerialLine::Events events = line_.wait(output_due, std::min(timeout, 60000L));
        if (events.stop) return 0;
        if (events.failed) {
            std::fprintf(stderr, "torvex-sim: %s\n", line_.reason().c_str());
            return 1;
        }
        now = monotonic_ms();
        bool gone = events.gone;
        if (events.input && !read_input(now)) gone = true;
        if (stop_) return 1;
        if (!gone && events.output && !write_output(now)) gone = true;
        if (!gone) continue;
        if (!line_.can_reopen()) {
            // The pseudo-terminal's own side is held open: this is not a host going
            // away.  Or a pts given by its number, which once gone may be another's.
            std::fprintf(stderr, "torvex-sim: the line failed: %s\n", line_.reason().c_str());
            return 1;
        }
        Outcome outcome = wait_for_the_line_back();
        if (outcome == Outcome::stopped) return 0;
        if (outcome == Outcome::failed) return 1;
    }
}

Server::Outcome Server::wait_for_the_line_back() {
    std::fprintf(stderr, "torvex-sim: %s went away (%s); reopening it every second\n",
                 line_.name().c_str(), line_.reason().c_str());
    line_.close();
    // Nothing half-sent or held survives: the host on the other side is a new one.
    parser_.reset();
    output_.clear();
    held_.clear();
    head_written_ = 0;
    std::string last_reason;
    for (;;) {
        if (line_.pause(kReopenEveryMs)) return Outcome::stopped;
        if (line_.reopen()) break;
        // Told only when the reason changes, so a port that stays away does not print a line every
        // second.
        if (line_.reason() != last_reason) {
            std::fprintf(stderr, "torvex-sim: still waiting: %s\n", line_.reason().c_str());
            last_reason = line_.reason();
        }
    }
    std::fprintf(stderr, "torvex-sim: %s is back\n", line_.name().c_str());
    return Outcome::going_on;
}

long Server::stale_at() const {
    // A byte takes ten bits on the wire with its start and stop bits: 11,520 declared bytes need
    // 1000 ms. With the first byte at 0 and the last at 300, the limits are 2000 and 1300, and the
    // earlier one counts. Meaningful only while the parser has bytes pending.
    const long line_ms = static_cast<long>(parser_.declared() * 10 * 1000 / 115200);
    return std::min(last_input_ + kStaleInputMs, pending_since_ + kStaleInputMs + line_ms);
}

bool Server::read_input(long now) {
    char buffer[65536];
    for (;;) {
        long got = line_.read(buffer, sizeof buffer);
        if (got > 0) {
            last_input_ = now;
            // Taken before feed() changes it: if nothing was pending, or this read finished or
            // rejected a request, what is left over began in this read.
            const bool was_pending = parser_.pending() > 0;
            std::vector<std::string> rejected;
            std::vector<Request> requests = parser_.feed(buffer, static_cast<size_t>(got), rejected);
            // A new incomplete request starts its own time.
            if (!was_pending || !requests.empty() || !rejected.empty()) pending_since_ = now;
            for (const std::string& line : rejected)
                std::fprintf(stderr, "torvex-sim: ignored input: %s\n", line.c_str());
            for (const Request& r : requests) handle(r, now);
            continue;
        }
        return got == 0;
    }
}

void Server::handle(const Request& request, long now) {
    // Written and flushed before the device sees the request, so the record has it even if
    // handling it ends the process.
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
    // A moved-from vector has unspecified contents, so it is emptied before this reply's own held
    // chunks go in. The late reply of one request is thus sent when the next arrives, ahead of
    // that one's answer.
    held_.clear();
    for (Chunk& c : plan_reply(fault, request.sequence, reply))
        (c.held ? held_ : out).push_back(std::move(c));
    queue(std::move(out), now);
}

void Server::drop_unfinished_output(long now) {
    if (output_.empty()) return;
    // head_written_ counts bytes of the front chunk, so a dropped front needs it back at 0 and the
    // new front's delay counted from now; a front that stays goes on where it was.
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
    // A delay runs from when its chunk reaches the front. Behind other output nothing is timed
    // here: write_output() does it when the chunk before is finished.
    if (was_empty && !output_.empty()) {
        head_written_ = 0;
        head_due_ = now + std::max(0L, output_.front().delay_ms);
    }
}

// now stays fixed for the call, so chunks without a delay go out back to back, while a pace or
// delay above 0 ends the loop until a later turn.
bool Server::write_output(long now) {
    while (!output_.empty() && now >= head_due_) {
        const Chunk& head = output_.front();
        if (head_written_ < head.bytes.size()) {
            size_t want = head.pace_ms > 0 ? 1 : head.bytes.size() - head_written_;
            long put = line_.write(head.bytes.data() + head_written_, want);
            if (put < 0) return false;
            if (put == 0) return true;  // line full: wait
            head_written_ += static_cast<size_t>(put);
            if (head_written_ < head.bytes.size()) {
                if (head.pace_ms > 0) head_due_ = now + head.pace_ms;
                continue;
            }
        }
        // Copied because pop_front() destroys the chunk that head refers to.
        const bool hangs_up = head.hangs_up;
        output_.pop_front();
        head_written_ = 0;
        if (hangs_up) return hang_up_line();
        if (!output_.empty()) head_due_ = now + std::max(0L, output_.front().delay_ms);
    }
    return true;
}

// Returns true whether or not the line could be dropped: false would make run() treat the line as
// gone.
bool Server::hang_up_line() {
    output_.clear();
    parser_.reset();
    if (!line_.hang_up()) {
        // A serial port cannot be dropped from this end: the reply stays cut short.
        std::fprintf(stderr, "torvex-sim: the line was not dropped: %s\n", line_.reason().c_str());
        return true;
    }
    if (options_.trace) std::fprintf(stderr, "torvex-sim: line dropped and up again\n");
    return true;
}

}  // namespace torvex::sim
