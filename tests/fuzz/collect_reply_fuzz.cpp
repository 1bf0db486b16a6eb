// SPDX-License-Identifier: MIT
// A whole exchange on the scripted port, with whatever the device sends: reply
// frames of this session and of others, raw bytes and silences, cut into reads
// as the input says, the fake clock moving with every read.
//
// Input: options, session (3 bytes), then steps until the input ends.
//   options  bits 0-1 the time limit (2000, 999, 5000, 8000 ms)
//            bit 2 a device that chatters once the script is over: a unit of
//              bytes (a byte count, then the bytes; none: "x") sent again and
//              again, one every 20..100 ms (a byte: the interval)
//            bit 3 it chatters before the request too, where the drain reads it
//            bit 4 ConsultarNumeroSessao: the looked-up session follows (3 bytes);
//              when that is 0, ConsultarUltimaSessaoFiscal instead, which takes
//              the stored 06000 or 07000 reply of another session too
//            bit 5 stray bytes, then this session's reply: the two alone make the
//              script (a text of stray bytes, a text of the reply's fields, a
//              byte k-1 for reads of k bytes that take no time); no steps follow
//            bit 6 the device takes the request slowly: le16, twice that in ms
//            bit 7 (without bit 5) a late reply of another session, then this
//              session's: the two alone make the script (le16 x 24 bytes of the
//              late one's payload, le16 x 16 bytes and a text of the own one's,
//              a byte k-1 for reads of k bytes that take no time)
//   step     a tag, then its fields:
//     kind (tag bits 0-2)  0 a frame of this session: text, "%06d|" put in front
//                          1 a frame of another session: le16 (which one), text
//                          2 a frame whose payload is the text as given
//                          3 raw bytes: text
//                          4 a silent read: le16 milliseconds
//                          5 the steps that follow go before the request (the
//                            drain reads them), up to the next 5
//                          6 a frame of the looked-up session (or of this one
//                            when there is none): text
//     bit 3  frames: a control byte follows (otherwise 1, data)
//     bit 4  frames: the checksum is one off
//     bit 5  frames: a le32 declared length follows (otherwise the true one)
//     bits 6-7  reads: 0 the bytes join the current read; 1 they are a read of
//               their own; 2 one byte a read; 3 reads of k bytes (a byte k-1
//               follows).  1 to 3: a byte follows, the reads' duration in 20 ms.
//   (text: le16 length, then the bytes.)
//
// Properties: the port ends closed; a response whose first field is a whole
// number carries the request's session (or the looked-up one; or, for the last
// fiscal session, it is a 06000 or 07000 reply in plain text); a delivered
// payload is that of a frame among the bytes sent whose checksum verifies; the
// exchange ends within twice its limit plus two seconds (or the drain and the
// limit, when they take longer), give or take a read, the write included, which
// is never given more than that bound and ends the call with the write failure
// when it does not finish; stray bytes before a reply never keep it from being
// delivered, and neither does a late reply before it, however large.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <string>

#include "fakes/fake_platform.h"
#include "fakes/reply_frames.h"
#include "fuzz/fuzz_input.h"
#include "api/library.h"
#include "link/frame_codec.h"

namespace torvex::fuzz {
namespace {

using testing::FakePlatform;
using testing::ScriptedPort;

constexpr int64_t kClockStart = 1'700'000'000'000;
constexpr int32_t kTimeLimits[] = {2000, 999, 5000, 8000};
constexpr size_t kChatterReads = 12000;  // at 20 ms or more, past any bound below

struct Exchange {
    FakePlatform fakes;
    std::unique_ptr<Library> library;
    Exchange() {
        library = std::make_unique<Library>(fakes.platform());
        if (!library->load()) std::abort();
        library->link.select_port_number(5);
        library->log.set_file_name("sat.log");
    }
    void reset() {
        ScriptedPort& port = fakes.port;
        port.before_write.clear();
        port.after_write.clear();
        port.writes.clear();
        port.write_timeouts.clear();
        port.write_ms = 0;
        port.reads_after_write = 0;
        port.opened_paths.clear();
        fakes.clock.ms = kClockStart;
        fakes.clock.monotonic = 5'000;
        fakes.files.files.clear();
        fakes.debugger.text.clear();
        fakes.console.text.clear();
    }
};

// Cuts the steps' bytes into the port's reads.
class ReadScript {
public:
    explicit ReadScript(ScriptedPort& port) : port_(port) {}

    void switch_sides() {
        flush();
        reads_ = reads_ == &port_.after_write ? &port_.before_write : &port_.after_write;
    }
    void join(const std::string& bytes) { pending_ += bytes; }
    void own_read(const std::string& bytes, int64_t ms) {
        flush();
        push(bytes, ms);
    }
    void chunks(const std::string& bytes, size_t size, int64_t ms) {
        flush();
        for (size_t at = 0; at < bytes.size(); at += size) push(bytes.substr(at, size), ms);
    }
    void silence(int64_t ms) { own_read(std::string(), ms); }
    void flush() {
        if (!pending_.empty()) push(pending_, 20);
        pending_.clear();
    }
    // The longest read on either side, and the whole time before the request.
    int64_t longest_after() const { return longest(port_.after_write); }
    int64_t longest_before() const { return longest(port_.before_write); }
    int64_t before_write_time() const {
        int64_t total = 100;  // the silent read that ends the drain
        for (const auto& r : port_.before_write) total += r.duration_ms;
        return total;
    }

private:
    void push(const std::string& bytes, int64_t ms) { reads_->push_back({bytes, ms}); }
    static int64_t longest(const std::deque<ScriptedPort::Read>& reads) {
        int64_t most = 100;  // a silent read once the script is over
        for (const auto& r : reads)
            if (r.duration_ms > most) most = r.duration_ms;
        return most;
    }
    ScriptedPort& port_;
    std::deque<ScriptedPort::Read>* reads_ = &port_.after_write;
    std::string pending_;
};

// Stray bytes that by themselves make no frame: no data control byte anywhere,
// no control byte the line knows at the start, and a header, if they hold one,
// declaring more than any buffer.
std::string stray_bytes(std::string bytes) {
    for (char& c : bytes)
        if (c == '\x01') c = '\x02';
    if (!bytes.empty() && is_known_control(static_cast<uint8_t>(bytes[0]))) bytes[0] = '\x7E';
    if (bytes.size() > 12) bytes[12] = static_cast<char>(bytes[12] | 0x80);
    return bytes;
}

// Whether the bytes hold, anywhere, a complete data frame whose checksum
// verifies and whose payload is exactly `payload`.
bool holds_verified_frame(const std::string& bytes, const std::string& payload) {
    for (size_t at = bytes.find('\x01'); at != std::string::npos; at = bytes.find('\x01', at + 1)) {
        if (at + kReplyFramingSize + payload.size() > bytes.size()) break;
        const uint8_t* frame = reinterpret_cast<const uint8_t*>(bytes.data() + at);
        if (read_le32(frame + 9) != payload.size()) continue;
        if (bytes.compare(at + kReplyHeaderSize, payload.size(), payload) != 0) continue;
        const size_t last = kReplyHeaderSize + payload.size();
        if (frame_checksum(frame + 1, last - 1) == frame[last]) return true;
    }
    return false;
}

std::string session_field(long session) {
    char text[24];
    std::snprintf(text, sizeof text, "%06ld|", session);
    return text;
}

uint32_t session_word(InputReader& in) {
    return in.le16() | (static_cast<uint32_t>(in.byte()) << 16);
}

int32_t session_from(InputReader& in) {
    const uint32_t word = session_word(in);
    return word % 1000000 ? static_cast<int32_t>(word % 1000000) : 1;
}

std::string frame_step(InputReader& in, uint8_t tag, int32_t session, int32_t looked_up) {
    std::string payload;
    switch (tag & 7) {
        case 0: payload = session_field(session); break;
        case 6: payload = session_field(looked_up); break;
        case 1: {
            long other = (session + 1 + in.le16()) % 1000000;
            if (other == session) other = (other + 1) % 1000000;
            payload = session_field(other & 1 ? -other : other);
            break;
        }
        default: break;
    }
    payload += in.text();
    uint8_t control = (tag & 0x08) ? in.byte() : 1;
    int checksum_delta = (tag & 0x10) ? 1 : 0;
    uint32_t declared = (tag & 0x20) ? in.le32() : UINT32_MAX;
    return testing::reply_frame(payload, control, declared, checksum_delta);
}

// Whether the response's first field (up to the first "|" or the end) is a
// whole number other than the session's.
bool answers_other_session(const std::string& response, int32_t session) {
    std::string field = response.substr(0, response.find('|'));
    bool negative = !field.empty() && field[0] == '-';
    std::string digits = field.substr(negative ? 1 : 0);
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) return false;
    digits.erase(0, digits.find_first_not_of('0'));
    if (digits.empty()) return session != 0;  // "0", "-000"
    return negative || digits != std::to_string(session);
}

// A sale's or cancellation's stored reply: 06000 or 07000 in field 2, and text
// after the sixth "|" (not the zero-ended length of a compressed sale).
bool stored_fiscal_reply(const std::string& response) {
    size_t bar = response.find('|');
    if (bar == std::string::npos) return false;
    std::string code = response.substr(bar + 1, 6);
    if (code != "06000|" && code != "07000|") return false;
    size_t at = bar;
    for (int n = 1; n < 6 && at != std::string::npos; ++n) at = response.find('|', at + 1);
    return at == std::string::npos || response.size() - at <= 4 || response[at + 4] != '\0';
}

}  // namespace
}  // namespace torvex::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace torvex;
    using namespace torvex::fuzz;
    static Exchange* exchange = new Exchange;  // 6 MiB of buffers, made once
    exchange->reset();
    FakePlatform& fakes = exchange->fakes;

    InputReader in(data, size);
    const uint8_t options = in.byte();
    const int32_t time_limit = kTimeLimits[options & 3];
    const int32_t session = session_from(in);
    const bool chatter_after = options & 4, chatter_before = options & 8;
    std::string chatter_unit;
    int64_t chatter_ms = 0;
    if (chatter_after || chatter_before) {
        chatter_unit = in.short_text();
        if (chatter_unit.empty()) chatter_unit = "x";
        chatter_ms = 20 + in.byte() % 81;
    }
    const bool lookup = options & 16;
    const uint32_t lookup_word = lookup ? session_word(in) : 1;
    const bool last_fiscal_session = lookup && lookup_word % 1000000 == 0;
    const bool looks_up = lookup && !last_fiscal_session;
    const int32_t looked_up = looks_up ? static_cast<int32_t>(lookup_word % 1000000) : session;

    if (options & 64) fakes.port.write_ms = 2 * int64_t{in.le16()};
    ReadScript script(fakes.port);
    const bool stray_then_reply = options & 32;
    const bool late_then_reply = !stray_then_reply && (options & 128);
    std::string own_reply;  // the payload of the reply behind the stray bytes or the late reply
    if (stray_then_reply) {
        const std::string stray = stray_bytes(in.text());
        own_reply = session_field(looked_up) + in.text();
        const size_t k = in.byte() + 1u;
        script.chunks(stray + testing::reply_frame(own_reply), k, 0);
    } else if (late_then_reply) {
        const std::string late = session_field((looked_up + 1) % 1000000 == session
                                                   ? (looked_up + 2) % 1000000
                                                   : (looked_up + 1) % 1000000) +
                                 std::string(24 * size_t{in.le16()}, 'L');
        own_reply = session_field(looked_up) + std::string(16 * size_t{in.le16()}, 'O') + in.text();
        const size_t k = 1024 * (in.byte() + 1u);
        script.chunks(testing::reply_frame(late) + testing::reply_frame(own_reply), k, 0);
    }
    while (!stray_then_reply && !late_then_reply && !in.empty()) {
        uint8_t tag = in.byte();
        std::string bytes;
        switch (tag & 7) {
            case 0: case 1: case 2: case 6: bytes = frame_step(in, tag, session, looked_up); break;
            case 4: script.silence(in.le16()); continue;
            case 5: script.switch_sides(); continue;
            default: bytes = in.text(); break;
        }
        switch (tag >> 6) {
            case 0: script.join(bytes); break;
            case 1: script.own_read(bytes, 20 * in.byte()); break;
            case 2: script.chunks(bytes, 1, 20 * in.byte()); break;
            default: {
                size_t k = in.byte() + 1u;
                script.chunks(bytes, k, 20 * in.byte());
                break;
            }
        }
    }
    script.flush();
    std::string sent_after;  // every byte the device sends once the request is out
    for (const auto& r : fakes.port.after_write) sent_after += r.bytes;
    for (size_t i = 0; i < kChatterReads; ++i) {
        if (chatter_after) fakes.port.after_write.push_back({chatter_unit, chatter_ms});
        if (chatter_before) fakes.port.before_write.push_back({chatter_unit, chatter_ms});
    }
    // Taken before the exchange consumes the script.
    const int64_t drain_bound =
        std::min(script.before_write_time(), kMaxDrainMs + script.longest_before());
    const int64_t longest_after = std::max(chatter_ms, script.longest_after());
    if (chatter_after)
        for (size_t i = 0; i < kChatterReads; ++i) sent_after += chatter_unit;

    Library& library = *exchange->library;
    int delivered =
        looks_up ? library.engine.ExchangeCommand("ConsultarNumeroSessao", session,
                                                  RequestParameters::text("123456789|445"),
                                                  library.response_area(), time_limit, nullptr,
                                                  &looked_up)
        : last_fiscal_session
            ? library.engine.ExchangeCommand("ConsultarUltimaSessaoFiscal", session,
                                             RequestParameters::text("123456789"),
                                             library.response_area(), time_limit, nullptr,
                                             nullptr, true)
            : library.engine.ExchangeCommand("ConsultarSAT", session, RequestParameters::none(),
                                             library.response_area(), time_limit);
    const char* response = library.response;
    if (std::getenv("TORVEX_FUZZ_SHOW"))  // to follow one input by hand
        std::fprintf(stderr, "limit %d ms, session %d, %lld ms, delivered %d\nresponse: %s\nlog:%s\n",
                     time_limit, session, static_cast<long long>(fakes.clock.ms - kClockStart),
                     delivered, response, fakes.files.files["sat.log"].c_str());

    FUZZ_CHECK(!fakes.port.has_handle());
    FUZZ_CHECK(delivered >= 0 && static_cast<size_t>(delivered) <= kResponseBufferSize);
    FUZZ_CHECK(response[kResponseBufferSize - 1] == '\0');
    std::string text = delivered > 0 ? std::string(response, static_cast<size_t>(delivered))
                                     : std::string(response);
    FUZZ_CHECK(!answers_other_session(text, session) || !answers_other_session(text, looked_up) ||
               (last_fiscal_session && stored_fiscal_reply(text)));

    FUZZ_CHECK(fakes.port.write_timeouts.size() == 1);
    const int64_t write_allowed = fakes.port.write_timeouts[0];
    FUZZ_CHECK(write_allowed <= 2 * int64_t{time_limit} + 2000);
    const bool write_ran_out = fakes.port.write_ms > 0 && fakes.port.write_ms > write_allowed;
    if (write_ran_out) {
        FUZZ_CHECK(text == session_field(session) + "9999|Erro ao tentar abrir a porta de comunicacao!!");
        FUZZ_CHECK(fakes.port.reads_after_write == 0);
    }

    if (delivered > 0) FUZZ_CHECK(holds_verified_frame(sent_after, text));
    // What came before the reply never costs it, once the request is out with
    // the whole limit still ahead.
    const bool whole_limit = fakes.port.write_ms <= write_allowed - time_limit;
    if ((stray_then_reply || late_then_reply) && whole_limit) FUZZ_CHECK(text == own_reply);

    // Twice the limit plus two seconds from the start, or the drain and then the
    // whole limit when they take longer; the read under way may cross the end.
    const int64_t elapsed = fakes.clock.monotonic - 5'000;
    const int64_t bound = std::max<int64_t>(2 * int64_t{time_limit} + 2000, drain_bound + time_limit) +
                          std::max(longest_after, script.longest_before());
    FUZZ_CHECK(elapsed <= bound);
    return 0;
}
