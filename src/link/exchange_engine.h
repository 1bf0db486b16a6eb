// SPDX-License-Identifier: MIT
// The exchange engine: one request frame out, one reply frame back.
//
// It opens the port, composes and frames the request text, clears the line,
// writes, collects the reply (link/reply_collection.h); leaves the reply's
// payload in the destination as the response text and closes the port again,
// whatever the outcome.
//
// Every exchange returns within twice its limit plus 2 s of its start, the
// request's write included: the write gets what is left of that bound.  Past the
// limit (milliseconds on the monotonic clock, from the write), a frame still
// arriving gets the time its remaining bytes need at line speed plus 2 s, and
// never more than a further limit plus 2 s.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "link/failure_response.h"
#include "link/frame_codec.h"
#include "link/reply_collection.h"
#include "link/reply_scanner.h"
#include "link/serial_link.h"
#include "platform/services.h"
#include "support/last_error.h"
#include "support/log_configuration.h"
#include "support/log_writer.h"
#include "support/span.h"
#include "support/written_extent.h"

namespace torvex {

constexpr size_t kRequestTextBufferSize = 0x200000;
constexpr size_t kRequestCopyBufferSize = 0x200000;
constexpr size_t kFrameBufferSize = 0x181388;  // 1,577,864
constexpr size_t kPayloadBufferSize = 0x200000;
constexpr size_t kResponseBufferSize = 0x200000;
// The largest request payload the frame buffer holds.
constexpr size_t kMaxRequestPayload = kFrameBufferSize - kRequestFramingSize;
// A device that never stops sending must not keep the drain going for ever.
constexpr size_t kMaxDrainBytes = 0x200000;
constexpr int64_t kMaxDrainMs = 2000;
// The quiet line the drain waits for before the request, in milliseconds:
// EsperaAntesDoEnvio=N in sattavio.ini, 0 to 100.  With 0 the drain takes what is
// already queued and goes on; stale replies are still set aside by their session
// number and checksum.
constexpr int32_t kDefaultQuietBeforeSendMs = 100;
constexpr int32_t kMaxQuietBeforeSendMs = 100;

// The quiet time a sattavio.ini text gives: the EsperaAntesDoEnvio line's value
// in digits, more than the maximum taken as the maximum; the default when the
// line is missing or its value is anything but digits.
int32_t quiet_before_send_ms(const char* text, size_t length);

// The quiet time as sattavio.ini gives it now; the file is read again only when
// it changed (its identity), so each exchange costs a look at it.
class QuietTimeSetting {
public:
    explicit QuietTimeSetting(FileAccess& files) : files_(files) {}
    int32_t current();

private:
    FileAccess& files_;
    bool known_ = false;
    FileIdentity identity_;
    int32_t quiet_ms_ = kDefaultQuietBeforeSendMs;
};

// What follows "<session>|<wire name>" in a request: nothing at all, or "|" and
// these bytes, which may hold zero bytes.
struct RequestParameters {
    Span<const uint8_t> bytes;
    bool present = false;
    bool binary_mode = false;  // a binary block (the sale's), not a text

    static RequestParameters none() { return {}; }
    // A text; null is none.
    static RequestParameters text(const char* text);
    static RequestParameters binary(const void* data, size_t size);
};

class ExchangeEngine {
public:
    // files: where sattavio.ini is read when a reply's checksum fails.
    ExchangeEngine(SerialLink& link, LogWriter& log, LastError& last_error, Clock& clock,
                   TextSink& debugger, TextSink& console, FileAccess& files);
    ~ExchangeEngine();

    // Where the working buffers come from; blocks go back with std::free.
    using Allocator = void* (*)(size_t);

    // The working buffers, allocated once per load.  False when any of them
    // could not be had; the engine then refuses every exchange.
    bool allocate_buffers(Allocator allocate = std::malloc);
    void release_buffers();
    bool ready() const;

    // One exchange, in three steps: compose the request, transact (write it,
    // collect the reply), deliver the reply's payload into destination as the
    // response text.  display_parameters, when given, is what the log and the
    // debugger show in place of the parameters (secrets masked).
    // A data reply whose first field is another session's number (a late answer
    // to an earlier request) is logged and set aside; looked_up_session, when
    // given, is a second number that answers this request.  last_fiscal_session:
    // the stored reply of the device's last sale or cancellation answers whatever
    // its session (see AnsweringSessions).
    // Returns the number of payload bytes delivered (0 on every failure).
    int ExchangeCommand(const char* wire_name, int32_t session, const RequestParameters& parameters,
                        const TrackedArea& destination, int32_t time_limit_ms,
                        const char* display_parameters = nullptr,
                        const int32_t* looked_up_session = nullptr,
                        bool last_fiscal_session = false);

    uint8_t next_sequence() const { return sequence_; }

private:
    struct Buffers;

    // The request text in the request buffers, logged and shown; its length, or
    // 0 (after the refusal) when it would not fit the frame.
    size_t compose(const char* wire_name, int32_t session, const RequestParameters& parameters,
                   const char* display_parameters, const ResponseWriter& response);
    // Frames and writes the request, then collects the reply; false when the
    // write failed (after its response).
    bool transact(size_t request_length, int32_t time_limit_ms, AnsweringSessions answering,
                  const ResponseWriter& response, CollectedReply& reply);
    // Clears the line (noting when in cleared_at) and writes the request frame,
    // the write given what is left until bound (monotonic ms); false, after the
    // write failure's response, when the device went away first, or the write
    // failed or ran out of time.
    bool send(size_t frame_length, int64_t bound, const ResponseWriter& response,
              int64_t& cleared_at);
    // False when the device went away while the line was cleared.
    bool drain(int32_t quiet_ms);
    // Whether the device echoed this request's sequence byte in its reply.
    void note_echo(const CollectedReply& reply, uint8_t sequence);
    // The log entries of what collection dropped.
    void log_collection(const CollectedReply& reply);
    // A reply that did not end in a frame: its log entries and the failure response.
    void report_incomplete(const CollectedReply& reply, const ResponseWriter& response);
    int deliver(const FrameSpan& frame, const TrackedArea& destination);

    SerialLink& link_;
    LogWriter& log_;
    LastError& last_error_;
    Clock& clock_;
    TextSink& debugger_;
    TextSink& console_;
    FileAccess& files_;
    QuietTimeSetting quiet_before_send_;
    std::unique_ptr<Buffers> buffers_;
    ReplyScanner scanner_;
    uint8_t sequence_ = 0;
    int echoes_in_a_row_ = 0;  // replies in a row that echoed their request's sequence byte
    std::string echo_port_;    // the port those replies came from
};

}  // namespace torvex
