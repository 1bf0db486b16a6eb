// SPDX-License-Identifier: MIT
#include "link/exchange_engine.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "link/frame_codec.h"

namespace torvex {

namespace {

const char kTimeoutMessage[] = "Timeout de comunica\xE7\xE3o";
const char kDeviceGoneMessage[] = "Dispositivo desconectado durante a comunica\xE7\xE3o";
// A device that echoes the request's sequence byte in this many replies in a row
// is taken to echo it: a constant byte matches at most once in a row.
constexpr int kEchoesToTrust = 2;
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
    // A close cut short by pthread_cancel unwinds from here: not noexcept.
    ~PortCloser() noexcept(false) { link.close(); }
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
      console_(console), files_(files), quiet_before_send_(files) {}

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
    RequestParameters p = binary(text, std::strlen(text));
    p.binary_mode = false;
    return p;
}

RequestParameters RequestParameters::binary(const void* data, size_t size) {
    RequestParameters p;
    p.bytes = Span<const uint8_t>(static_cast<const uint8_t*>(data), size);
    p.present = true;
    p.binary_mode = true;
    return p;
}

int32_t quiet_before_send_ms(const char* text, size_t length) {
    std::string value;
    if (!configuration_line_value(text, length, "EsperaAntesDoEnvio", value) || value.empty())
        return kDefaultQuietBeforeSendMs;
    int32_t ms = 0;
    for (char c : value) {
        if (c < '0' || c > '9') return kDefaultQuietBeforeSendMs;
        if (ms <= kMaxQuietBeforeSendMs) ms = ms * 10 + (c - '0');
    }
    return ms < kMaxQuietBeforeSendMs ? ms : kMaxQuietBeforeSendMs;
}

int32_t QuietTimeSetting::current() {
    const FileIdentity now = files_.identity(kConfigurationFileName);
    if (known_ && now == identity_) return quiet_ms_;
    identity_ = now;
    quiet_ms_ = kDefaultQuietBeforeSendMs;
    known_ = !now.exists;
    if (!now.exists) return quiet_ms_;
    char text[kConfigurationReadSize];
    const long read = files_.read_prefix(kConfigurationFileName, text, sizeof text);
    if (read < 0) return quiet_ms_;  // there but not readable: tried again next time
    known_ = true;
    if (read > 0) quiet_ms_ = quiet_before_send_ms(text, static_cast<size_t>(read));
    return quiet_ms_;
}

bool ExchangeEngine::drain(int32_t quiet_ms) {
    // Bounded by bytes and by time: a device that never falls silent must not
    // keep the request from going out.
    const int64_t since = clock_.monotonic_ms();
    size_t discarded = 0;
    while (discarded < kMaxDrainBytes && clock_.monotonic_ms() - since < kMaxDrainMs) {
        size_t n = link_.port().read(buffers_->read_chunk.bytes, kReadChunkSize, quiet_ms);
        if (n == 0) break;
        discarded += n;
    }
    return !link_.port().device_gone();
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

bool ExchangeEngine::send(size_t frame_length, int64_t bound, const ResponseWriter& response,
                          int64_t& cleared_at) {
    SerialPort& port = link_.port();
    if (!port.purge_input()) log_.write("PurgeComm Error");
    if (!port.flush()) log_.write("FlushFileBuffers Error");
    if (!drain(quiet_before_send_.current())) {
        // Nothing went out: the write failure, which tells the caller to try again.
        log_.write(kDeviceGoneMessage);
        response.fail(Outcome::write_failed, kPortErrorText);
        return false;
    }
    cleared_at = clock_.monotonic_ms();
    const SystemResult written =
        port.write(buffers_->frame.bytes, frame_length, bound - clock_.monotonic_ms());
    if (written) return true;
    log_.write("WriteFile Failed!!\r\n");
    log_.write_reason(written);
    if (port.device_gone()) log_.write(kDeviceGoneMessage);
    response.fail(Outcome::write_failed, kPortErrorText);
    return false;
}

bool ExchangeEngine::transact(size_t request_length, int32_t time_limit_ms,
                              AnsweringSessions answering, const ResponseWriter& response,
                              CollectedReply& reply) {
    Buffers& b = *buffers_;
    FrameRecord request;
    request.sequence = sequence_++;
    request.request_length = static_cast<uint32_t>(request_length);
    request.request_payload = b.request_copy.bytes;
    size_t frame_length = BuildRequestFrame(request, b.frame.bytes);

    const int64_t started = clock_.monotonic_ms();
    int64_t cleared_at = started;
    if (!send(frame_length, exchange_bound(started, time_limit_ms), response, cleared_at))
        return false;
    // The limit runs from the moment the request is out.
    const int64_t sent_at = clock_.monotonic_ms();

    uint32_t modem = 0;
    if (!link_.port().modem_status(&modem)) {
        log_.write("GetCommModemStatus() Failed!\r\n");
    } else {
        if (modem & kModemCtsOn) debugger_.write("CTS_ON\r\n");
        if (modem & kModemDsrOn) debugger_.write("DSR_ON\r\n");
    }

    // Another port may lead to another device, which may not echo.
    if (echo_port_ != link_.selected_name()) {
        echo_port_ = link_.selected_name();
        echoes_in_a_row_ = 0;
    }
    if (echoes_in_a_row_ >= kEchoesToTrust) answering.echoed_sequence = request.sequence;
    ReplyCollection collection(link_.port(), clock_, log_, files_, scanner_,
                               ReplyStorage{b.reply.bytes, b.read_chunk.bytes, b.sums.bytes},
                               answering, ReplyDeadlines(started, cleared_at, sent_at, time_limit_ms));
    reply = collection.run();
    note_echo(reply, request.sequence);
    log_collection(reply);
    return true;
}

void ExchangeEngine::note_echo(const CollectedReply& reply, uint8_t sequence) {
    if (reply.ending != ReplyEnding::frame) return;
    const uint8_t* frame = buffers_->reply.bytes + reply.frame.offset;
    if (frame[kControlOffset] != kControlData) return;
    if (frame[kSequenceOffset] != sequence)
        echoes_in_a_row_ = 0;
    else if (echoes_in_a_row_ < kEchoesToTrust)
        ++echoes_in_a_row_;
}

void ExchangeEngine::log_collection(const CollectedReply& reply) {
    char line[128];
    if (reply.stray) {
        std::snprintf(line, sizeof line, "%llu bytes antes da resposta descartados",
                      static_cast<unsigned long long>(reply.stray));
        log_.write(line);
    }
    if (reply.discarded) {
        std::snprintf(line, sizeof line,
                      "Resposta maior que o buffer de recep\xE7\xE3o: %llu bytes descartados",
                      static_cast<unsigned long long>(reply.discarded));
        log_.write(line);
    }
    // The first was logged with its text.
    if (reply.set_aside > 1) {
        std::snprintf(line, sizeof line, "%llu respostas de outras sess\xF5" "es descartadas",
                      static_cast<unsigned long long>(reply.set_aside));
        log_.write(line);
    }
}

void ExchangeEngine::report_incomplete(const CollectedReply& reply, const ResponseWriter& response) {
    if (reply.ending == ReplyEnding::damaged_frame) {
        response.fail(Outcome::damaged_reply, kDamagedReplyMessage);
        return;
    }
    if (reply.ending == ReplyEnding::device_gone) log_.write(kDeviceGoneMessage);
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
    CollectedReply reply;
    AnsweringSessions answering{session, looked_up_session, last_fiscal_session};
    // Only the sale's request is a binary block, and only its reply is compressed.
    answering.sale = parameters.binary_mode;
    if (!transact(request_length, time_limit_ms, answering, response, reply))
        return 0;
    if (reply.ending != ReplyEnding::frame) {
        report_incomplete(reply, response);
        return 0;
    }
    const int delivered = deliver(reply.frame, destination);
    last_error_.reset();
    return delivered;
}

}  // namespace torvex
