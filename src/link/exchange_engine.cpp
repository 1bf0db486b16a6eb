// SPDX-License-Identifier: MIT
#include "link/exchange_engine.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <algorithm>

#include "link/frame_codec.h"
#include "support/log_configuration.h"

namespace torvex {

namespace {

const char kTimeoutMessage[] = "Timeout de comunica\xE7\xE3o";
const char kDamagedReplyMessage[] =
    "Resposta do SAT com soma de verifica\xE7\xE3o inv\xE1lida";
const char kNoBuffersMessage[] =
    "Mem\xF3ria insuficiente: a biblioteca n\xE3o conseguiu reservar seus buffers";

// The line of dashes that closes each response in the debugger output.
const char kDebuggerRule[] =
    "-------------------------------------------------------------------------------";
static_assert(sizeof kDebuggerRule == 80, "79 dashes");

struct HeapBlock {
    uint8_t* bytes = nullptr;
    size_t size = 0;
    bool allocate(ExchangeEngine::Allocator allocate_bytes, size_t n) {
        bytes = static_cast<uint8_t*>(allocate_bytes(n));
        size = bytes ? n : 0;
        return bytes != nullptr;
    }
    void release() {
        std::free(bytes);
        bytes = nullptr;
        size = 0;
    }
    ~HeapBlock() { release(); }
};

// Closes the port on every way out of an exchange, an unexpected one included.
struct PortCloser {
    SerialLink& link;
    ~PortCloser() { link.close(); }
};

}  // namespace

struct ExchangeEngine::Buffers {
    // Allocated in this order; release_buffers() gives them back in its own.
    HeapBlock reply, read_chunk, request_text, request_copy, frame;
    // The running sum of the reply's bytes, a block at a time, for the reply scanner.
    HeapBlock sums;
};

ExchangeEngine::ExchangeEngine(SerialLink& link, LogWriter& log, LastError& last_error,
                               Clock& clock, TextSink& debugger, TextSink& console,
                               FileAccess& files)
    : link_(link), log_(log), last_error_(last_error), clock_(clock), debugger_(debugger),
      console_(console), files_(files) {}

ExchangeEngine::~ExchangeEngine() = default;

bool ExchangeEngine::allocate_buffers(Allocator allocate) {
    if (buffers_) return ready();
    buffers_.reset(new (std::nothrow) Buffers);
    if (!buffers_) return false;
    Buffers& b = *buffers_;
    b.reply.allocate(allocate, kReplyBufferSize) &&
        b.read_chunk.allocate(allocate, kReadChunkSize) &&
        b.request_text.allocate(allocate, kRequestTextBufferSize) &&
        b.request_copy.allocate(allocate, kRequestCopyBufferSize) &&
        b.frame.allocate(allocate, kFrameBufferSize) &&
        b.sums.allocate(allocate, ReplyScanner::sums_size(kReplyBufferSize));
    return ready();
}

void ExchangeEngine::release_buffers() {
    if (!buffers_) return;
    Buffers& b = *buffers_;
    b.sums.release();
    b.read_chunk.release();
    b.reply.release();
    b.frame.release();
    b.request_copy.release();
    b.request_text.release();
    buffers_.reset();
}

bool ExchangeEngine::ready() const {
    return buffers_ && buffers_->reply.bytes && buffers_->read_chunk.bytes &&
           buffers_->request_text.bytes && buffers_->request_copy.bytes && buffers_->frame.bytes &&
           buffers_->sums.bytes;
}

RequestParameters RequestParameters::text(const char* text) {
    if (!text) return none();
    return binary(text, std::strlen(text));
}

RequestParameters RequestParameters::binary(const void* data, size_t size) {
    RequestParameters p;
    p.bytes = Span<const uint8_t>(static_cast<const uint8_t*>(data), size);
    p.present = true;
    return p;
}

bool ExchangeEngine::drain() {
    // Bounded by bytes and by time: a device that never falls silent must not
    // keep the request from going out.
    const int64_t since = clock_.monotonic_ms();
    size_t discarded = 0;
    while (discarded < kMaxDrainBytes && clock_.monotonic_ms() - since < kMaxDrainMs) {
        size_t n = link_.port().read(buffers_->read_chunk.bytes, kReadChunkSize);
        if (n == 0) break;
        discarded += n;
    }
    return !link_.port().device_gone();
}

namespace {

// The whole number a payload's first field holds ("-" and digits, up to the first
// "|" or the end), or false when that field is anything else.
bool leading_number(const uint8_t* payload, size_t length, int64_t& number) {
    size_t i = 0;
    bool negative = length > 0 && payload[0] == '-';
    if (negative) ++i;
    const size_t first_digit = i;
    int64_t value = 0;
    for (; i < length && payload[i] != '|'; ++i) {
        if (payload[i] < '0' || payload[i] > '9') return false;
        // Past any 32-bit session; keep it there rather than overflow.
        if (value < (int64_t{1} << 40)) value = value * 10 + (payload[i] - '0');
    }
    if (i == first_digit) return false;
    number = negative ? -value : value;
    return true;
}

// A frame's payload as log text: up to its first zero byte.
void append_payload(std::string& entry, const uint8_t* frame, size_t frame_length) {
    const char* payload = reinterpret_cast<const char*>(frame + kReplyHeaderSize);
    entry.append(payload, strnlen(payload, frame_length - kReplyFramingSize));
}

// The stored reply of the last sale or cancellation as the device keeps it:
// field 2 06000 or 07000, and after the sixth "|" text rather than the four-byte
// length of a compressed sale (whose last byte is zero for any reply that fits
// the buffer).
bool stored_fiscal_reply(const uint8_t* payload, size_t length) {
    size_t i = 0;
    while (i < length && payload[i] != '|') ++i;
    if (length - i < 7) return false;
    const char* code = reinterpret_cast<const char*>(payload + i + 1);
    if (std::memcmp(code, "06000|", 6) != 0 && std::memcmp(code, "07000|", 6) != 0) return false;
    int bars = 0;
    for (; i < length; ++i)
        if (payload[i] == '|' && ++bars == 6) break;
    return bars < 6 || length - i <= 4 || payload[i + 4] != 0;
}

}  // namespace

bool ExchangeEngine::answers_other_session(const FrameSpan& frame, const Answering& answering) {
    const uint8_t* start = buffers_->reply.bytes + frame.offset;
    int64_t number = 0;
    if (!leading_number(start + kReplyHeaderSize, frame.length - kReplyFramingSize, number))
        return false;
    if (number == answering.session) return false;
    if (answering.looked_up && number == *answering.looked_up) return false;
    if (answering.last_fiscal_session &&
        stored_fiscal_reply(start + kReplyHeaderSize, frame.length - kReplyFramingSize))
        return false;

    std::string entry = "Resposta de outra sess\xE3o descartada (sess\xE3o " +
                        std::to_string(number) + "): ";
    append_payload(entry, start, frame.length);
    log_.write(entry.c_str());
    return true;
}

bool ExchangeEngine::checksum_checked() {
    char text[kConfigurationReadSize];
    long read = files_.read_prefix(kConfigurationFileName, text, sizeof text);
    return read <= 0 || reply_checksum_checked(text, static_cast<size_t>(read));
}

void ExchangeEngine::log_checksum_mismatch(const FrameSpan& frame) {
    const uint8_t* start = buffers_->reply.bytes + frame.offset;
    char head[96];
    std::snprintf(head, sizeof head,
                  "Soma de verifica\xE7\xE3o da resposta n\xE3o confere (esperada 0x%02X, recebida "
                  "0x%02X): ",
                  static_cast<unsigned>(scanner_.checksum_of(frame)),
                  static_cast<unsigned>(start[frame.length - 1]));
    std::string entry = head;
    if (start[kControlOffset] == kControlData) append_payload(entry, start, frame.length);
    log_.write(entry.c_str());
}

// The frame at the start of the bytes (the floor): data frames that verify are
// the scanner's; this is every other frame there.
ExchangeEngine::StartFrame ExchangeEngine::judge_start(Collected& c) {
    const size_t at = c.start_at;
    const size_t in = c.bytes - at;
    c.start_bytes = in;
    c.declared_frame = 0;
    c.data_frame = false;
    if (in < kReplyHeaderSize) return StartFrame::in_progress;
    const uint8_t* start = buffers_->reply.bytes + at;
    c.data_frame = start[kControlOffset] == kControlData;
    c.declared_frame = uint64_t{declared_reply_length(start)} + kReplyFramingSize;
    // A frame declaring no payload counts as no reply, once its 14 bytes are in.
    if (c.declared_frame == kReplyFramingSize)
        return in >= kReplyFramingSize ? StartFrame::not_a_reply : StartFrame::in_progress;
    if (c.declared_frame > kReplyBufferSize || in < c.declared_frame) return StartFrame::in_progress;
    c.frame = {at, static_cast<size_t>(c.declared_frame)};
    return scanner_.checksum_verifies(c.frame) ? StartFrame::taken : StartFrame::failed_checksum;
}

ExchangeEngine::Collected ExchangeEngine::collect(int64_t started_ms, int64_t written_ms,
                                                  int32_t time_limit_ms,
                                                  const Answering& answering) {
    const int64_t limit_ms = time_limit_ms > 0 ? time_limit_ms : 0;
    const int64_t limit_end = written_ms + limit_ms;
    // The limit itself is never cut short, even after a long drain and write.
    const int64_t hard_end = std::max(started_ms + 2 * limit_ms + kLateReplyGraceMs, limit_end);
    uint8_t* reply = buffers_->reply.bytes;
    scanner_.start(reply, buffers_->sums.bytes, kReplyBufferSize);
    Collected c;
    uint64_t shifted = 0;     // bytes moved out of the buffer's front
    uint64_t set_aside = 0;   // bytes of frames set aside
    uint64_t at_limit = 0;    // bytes received when the limit passed
    bool past_limit = false;
    size_t last_read = 0;
    size_t skipped_to = 0;  // where the start frame may begin, past zero-length ones
    StartFrame start = StartFrame::in_progress;
    // The first verified data frame that answers, other sessions' set aside on
    // the way.  While bytes are still arriving, a frame lying inside a longer one
    // that began before it waits: it may be part of that frame's payload.
    auto take_verified = [&](bool bytes_arriving) {
        FrameSpan frame;
        while (scanner_.verified_frame(frame)) {
            if (bytes_arriving && scanner_.inside_pending(frame)) return false;
            if (!answers_other_session(frame, answering)) {
                c.ending = Ending::frame;
                c.frame = frame;
                c.stray = shifted + frame.offset - set_aside;
                return true;
            }
            set_aside += frame.length;
            scanner_.set_aside(frame);
        }
        return false;
    };
    for (;;) {
        scanner_.collected(c.bytes);
        if (take_verified(last_read != 0)) return c;
        // Fourteen bytes of an unknown control declaring nothing (zeros from a
        // device resetting) are no frame: the start moves past them.
        for (;;) {
            c.start_at = std::max(scanner_.floor(), skipped_to);
            start = judge_start(c);
            if (start != StartFrame::not_a_reply || is_known_control(reply[c.start_at + kControlOffset])) break;
            skipped_to = c.start_at + kReplyFramingSize;
        }
        // A complete frame at the start that is not a verified data frame waits
        // only while a later data frame may still turn out to be the reply.
        if (start != StartFrame::in_progress && !scanner_.candidate_pending()) break;

        const int64_t now = clock_.monotonic_ms();
        if (now >= hard_end) {
            c.overdue = true;
            break;
        }
        // The soonest any frame can end: a pending data frame, the frame at the
        // start, or one not begun yet.
        const bool start_fits = start == StartFrame::in_progress && c.start_bytes >= kReplyHeaderSize &&
                                c.declared_frame <= kReplyBufferSize;
        size_t soonest = scanner_.soonest_end();
        if (start_fits) {
            const size_t start_end = c.start_at + static_cast<size_t>(c.declared_frame);
            if (soonest == 0 || start_end < soonest) soonest = start_end;
        }
        if (soonest == 0 && c.start_bytes < kReplyHeaderSize)
            soonest = c.start_at + kReplyFramingSize;
        if (now >= limit_end) {
            if (last_read == 0) break;  // silent past the limit
            if (!past_limit) {
                past_limit = true;
                at_limit = shifted + c.bytes;
            }
            // Nothing the buffer holds can still complete: not waited for.
            if (soonest == 0) break;
            const uint64_t end = shifted + soonest;
            const uint64_t remaining = end > at_limit ? end - at_limit : 0;
            const int64_t window =
                kLateReplyGraceMs + static_cast<int64_t>((remaining * 1000 + kLineBytesPerSecond - 1) /
                                                         kLineBytesPerSecond);
            if (now - limit_end >= window) {
                c.overdue = true;
                break;
            }
        }
        if (c.bytes == kReplyBufferSize) {
            // Full: the bytes before anything that may still be the reply go.
            // A data frame at the start stays, so that an oversize one is reported.
            size_t keep = scanner_.first_kept();
            if ((start_fits || c.data_frame) && c.start_at < keep) keep = c.start_at;
            if (keep > 0) {
                std::memmove(reply, reply + keep, c.bytes - keep);
                c.bytes -= keep;
                shifted += keep;
                scanner_.shift(keep);
                skipped_to = skipped_to > keep ? skipped_to - keep : 0;
            } else if (now >= limit_end) {
                break;
            }
        }
        size_t n = link_.port().read(buffers_->read_chunk.bytes, kReadChunkSize);
        if (n == 0 && link_.port().device_gone()) {
            if (!take_verified(false)) c.ending = Ending::device_gone;
            return c;
        }
        size_t room = kReplyBufferSize - c.bytes;
        size_t stored = n < room ? n : room;
        std::memcpy(reply + c.bytes, buffers_->read_chunk.bytes, stored);
        c.bytes += stored;
        c.discarded += n - stored;
        last_read = n;
    }
    if (take_verified(false)) return c;
    switch (start) {
        case StartFrame::taken:
            c.ending = Ending::frame;
            break;
        case StartFrame::failed_checksum:
            log_checksum_mismatch(c.frame);
            c.ending = checksum_checked() ? Ending::damaged_frame : Ending::frame;
            break;
        default:
            c.ending = Ending::timed_out;
            break;
    }
    if (c.ending == Ending::frame) c.stray = shifted + c.frame.offset - set_aside;
    return c;
}

int ExchangeEngine::deliver(const FrameSpan& frame, const TrackedArea& destination) {
    const uint8_t* reply = buffers_->reply.bytes + frame.offset;
    // The payload goes straight into the cleared response: what follows it stays zero.
    const size_t capacity = destination.size() < kPayloadBufferSize ? destination.size()
                                                                    : kPayloadBufferSize;
    destination.clear();
    destination.written->wrote(frame.length > capacity ? capacity : frame.length);
    FrameRecord record;
    record.reply_payload = reinterpret_cast<uint8_t*>(destination.bytes);
    ReplyParse parse = ParseReplyFrame(reply, frame.length, record, capacity);
    char line[96];
    if (!parse.known_control) {
        // "Codigo" without its accent beside "n\xE3o" with one: the established line,
        // kept on purpose.
        std::snprintf(line, sizeof line, "Codigo Controle n\xE3o reconhecido %d", record.control);
        console_.write(line);
    }
    if (parse.length_cut) {
        // "excesivamente" is the line's established spelling, kept on purpose for log readers.
        std::snprintf(line, sizeof line, "BUG: Pacote excesivamente grande ser\xE1 truncado: %d bytes",
                      static_cast<int>(parse.declared_length));
        console_.write(line);
    }

    debugger_.write("ret <- ");
    debugger_.write(destination.bytes);
    debugger_.write("\n");
    debugger_.write(kDebuggerRule);
    debugger_.write("\n");
    return static_cast<int>(record.reply_length);
}

size_t ExchangeEngine::compose(const char* wire_name, int32_t session,
                               const RequestParameters& parameters,
                               const char* display_parameters, const ResponseWriter& response) {
    // The working buffers are not cleared: every reader below stays within what
    // this exchange wrote, and the two request texts get their own terminators.
    Buffers& b = *buffers_;
    char prefix[48];
    int prefix_length = std::snprintf(prefix, sizeof prefix, "%06d|", session);
    const size_t wire_length = std::strlen(wire_name);
    const size_t tail_length = parameters.bytes.size();
    const uint64_t payload_length = static_cast<uint64_t>(prefix_length) + wire_length +
                                    (parameters.present ? 1 : 0) + tail_length;
    if (payload_length > kMaxRequestPayload) {
        // Would not fit the frame: send nothing rather than a cut request.
        char message[128];
        std::snprintf(message, sizeof message,
                      "Requisi\xE7\xE3o de %llu bytes excede o limite de %u bytes do SAT",
                      static_cast<unsigned long long>(payload_length),
                      static_cast<unsigned>(kMaxRequestPayload));
        response.fail(Outcome::refused, message);
        return 0;
    }
    uint8_t* text = b.request_text.bytes;
    size_t at = 0;
    auto append = [&](const void* bytes, size_t n) {
        std::memcpy(text + at, bytes, n);
        at += n;
    };
    append(prefix, static_cast<size_t>(prefix_length));
    append(wire_name, wire_length);
    if (parameters.present) append("|", 1);
    if (tail_length) append(parameters.bytes.data(), tail_length);
    text[at] = 0;  // the log reads it as a text; at < kMaxRequestPayload

    // Log and show the request; with binary parameters both end at the first zero byte.
    std::memcpy(b.request_copy.bytes, text, at + 1);
    std::string shown;
    const char* logged = reinterpret_cast<const char*>(text);
    if (display_parameters) {
        shown.assign(reinterpret_cast<const char*>(text), at - tail_length);
        shown += display_parameters;
        logged = shown.c_str();
    }
    log_.write(logged);
    debugger_.write("req -> ");
    debugger_.write(display_parameters ? logged
                                       : reinterpret_cast<const char*>(b.request_copy.bytes));
    debugger_.write("\n");
    return at;
}

bool ExchangeEngine::transact(size_t request_length, int32_t time_limit_ms,
                              const Answering& answering, const ResponseWriter& response,
                              Collected& reply) {
    Buffers& b = *buffers_;
    FrameRecord request;
    request.sequence = sequence_++;
    request.request_length = static_cast<uint32_t>(request_length);
    request.request_payload = b.request_copy.bytes;
    size_t frame_length = BuildRequestFrame(request, b.frame.bytes);

    const int64_t started = clock_.monotonic_ms();
    SerialPort& port = link_.port();
    if (!port.purge_input()) log_.write("PurgeComm Error");
    if (!port.flush()) log_.write("FlushFileBuffers Error");
    if (!drain()) {
        reply.ending = Ending::device_gone;
        return true;
    }

    const SystemResult written = port.write(b.frame.bytes, frame_length);
    if (!written) {
        log_.write("WriteFile Failed!!\r\n");
        log_.write_reason(written);
        response.fail(Outcome::write_failed, kPortErrorText);
        return false;
    }
    // The limit runs from the moment the request is out.
    const int64_t sent_at = clock_.monotonic_ms();

    uint32_t modem = 0;
    if (!port.modem_status(&modem)) {
        log_.write("GetCommModemStatus() Failed!\r\n");
    } else {
        if (modem & kModemCtsOn) debugger_.write("CTS_ON\r\n");
        if (modem & kModemDsrOn) debugger_.write("DSR_ON\r\n");
    }

    reply = collect(started, sent_at, time_limit_ms, answering);
    if (reply.stray) {
        char line[96];
        std::snprintf(line, sizeof line, "%llu bytes antes da resposta descartados",
                      static_cast<unsigned long long>(reply.stray));
        log_.write(line);
    }
    if (reply.discarded) {
        char line[128];
        std::snprintf(line, sizeof line,
                      "Resposta maior que o buffer de recep\xE7\xE3o: %llu bytes descartados",
                      static_cast<unsigned long long>(reply.discarded));
        log_.write(line);
    }
    return true;
}

void ExchangeEngine::report_incomplete(const Collected& reply, const ResponseWriter& response) {
    if (reply.ending == Ending::damaged_frame) {
        response.fail(Outcome::damaged_reply, kDamagedReplyMessage);
        return;
    }
    if (reply.ending == Ending::device_gone)
        log_.write("Dispositivo desconectado durante a comunica\xE7\xE3o");
    if (reply.overdue && reply.declared_frame) {
        char line[128];
        std::snprintf(line, sizeof line,
                      "Resposta n\xE3o conclu\xED" "da no prazo: %llu de %llu bytes recebidos",
                      static_cast<unsigned long long>(reply.start_bytes),
                      static_cast<unsigned long long>(reply.declared_frame));
        log_.write(line);
    }
    log_.write("Request timed out!\r\n");
    if (reply.data_frame && reply.declared_frame > kReplyBufferSize) {
        // Say why: the device answered, but more than the library can hold.
        char message[128];
        std::snprintf(message, sizeof message,
                      "Resposta do SAT de %llu bytes excede o buffer de recep\xE7\xE3o de %u bytes",
                      static_cast<unsigned long long>(reply.declared_frame),
                      static_cast<unsigned>(kReplyBufferSize));
        response.fail(Outcome::timed_out, message);
    } else {
        response.fail(Outcome::timed_out, kTimeoutMessage);
    }
}

int ExchangeEngine::ExchangeCommand(const char* wire_name, int32_t session,
                                    const RequestParameters& parameters,
                                    const TrackedArea& destination, int32_t time_limit_ms,
                                    const char* display_parameters,
                                    const int32_t* looked_up_session,
                                    bool last_fiscal_session) {
    const ResponseWriter response(destination, session, last_error_, log_);
    if (!ready()) {
        // Without its buffers the engine cannot frame anything: refuse, touch no port.
        response.fail(Outcome::refused, kNoBuffersMessage);
        return 0;
    }
    if (!link_.OpenSatPort()) {
        response.fail(Outcome::port_not_opened, nullptr);
        link_.close();
        return 0;
    }
    PortCloser closer{link_};

    const size_t request_length =
        compose(wire_name, session, parameters, display_parameters, response);
    if (request_length == 0) return 0;
    Collected reply;
    const Answering answering{session, looked_up_session, last_fiscal_session};
    if (!transact(request_length, time_limit_ms, answering, response, reply))
        return 0;
    if (reply.ending != Ending::frame) {
        report_incomplete(reply, response);
        return 0;
    }
    const int delivered = deliver(reply.frame, destination);
    last_error_.reset();
    return delivered;
}

}  // namespace torvex
