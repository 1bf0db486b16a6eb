// SPDX-License-Identifier: MIT
// The exchange engine: one request frame out, one reply frame back.
//
// It opens the port, composes and frames the request text, clears the line,
// writes, collects the reply until a whole frame that verifies is in (stray
// bytes before it dropped), the time limit has passed with the line silent, or
// the device has gone; leaves the reply's payload in the destination as the
// response text and closes the port again, whatever the outcome.
//
// Every exchange returns within twice its limit plus 2 s of its start: past the
// limit (milliseconds on the monotonic clock, from the write), a frame still
// arriving gets the time its remaining bytes need at line speed plus 2 s, and
// never more than a further limit plus 2 s.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "link/failure_response.h"
#include "link/frame_codec.h"
#include "link/reply_scanner.h"
#include "link/serial_link.h"
#include "platform/services.h"
#include "support/last_error.h"
#include "support/log_writer.h"
#include "support/span.h"
#include "support/written_extent.h"

namespace torvex {

constexpr size_t kRequestTextBufferSize = 0x200000;
constexpr size_t kRequestCopyBufferSize = 0x200000;
constexpr size_t kFrameBufferSize = 0x181388;  // 1,577,864
constexpr size_t kReadChunkSize = 0xFA000;     // 1,024,000
constexpr size_t kReplyBufferSize = 0x200000;
constexpr size_t kPayloadBufferSize = 0x200000;
constexpr size_t kResponseBufferSize = 0x200000;
// The largest request payload the frame buffer holds.
constexpr size_t kMaxRequestPayload = kFrameBufferSize - kRequestFramingSize;
// A device that never stops sending must not keep the drain going for ever.
constexpr size_t kMaxDrainBytes = 0x200000;
constexpr int64_t kMaxDrainMs = 2000;
// Past the command's limit, a reply still arriving gets the time its remaining
// bytes need at the line's 115,200 baud (10 bits a byte), plus this grace; and
// never more than the limit again plus the grace.
constexpr int64_t kLineBytesPerSecond = 115200 / 10;
constexpr int64_t kLateReplyGraceMs = 2000;

// What follows "<session>|<wire name>" in a request: nothing at all, or "|" and
// these bytes, which may hold zero bytes.
struct RequestParameters {
    Span<const uint8_t> bytes;
    bool present = false;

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
    // the device answers with the stored reply of its last sale or cancellation,
    // which carries that command's session number, so such a reply (06000 or
    // 07000, in plain text: not the compressed form of a sale that is late)
    // answers this request whatever its session.
    // Returns the number of payload bytes delivered (0 on every failure).
    int ExchangeCommand(const char* wire_name, int32_t session, const RequestParameters& parameters,
                        const TrackedArea& destination, int32_t time_limit_ms,
                        const char* display_parameters = nullptr,
                        const int32_t* looked_up_session = nullptr,
                        bool last_fiscal_session = false);

    uint8_t next_sequence() const { return sequence_; }

private:
    struct Buffers;
    // How collection ended.
    enum class Ending { timed_out, frame, damaged_frame, device_gone };
    struct Collected {
        Ending ending = Ending::timed_out;
        FrameSpan frame;         // frame, damaged_frame: where it stands in the reply buffer
        size_t bytes = 0;        // in the reply buffer
        uint64_t discarded = 0;  // bytes beyond the reply buffer
        uint64_t stray = 0;      // bytes before the frame that were no frame at all
        bool overdue = false;    // still arriving when the window past the limit closed
        // The frame at the start of the bytes (start_at): its declared length (0
        // before its header is in), whether it is a data frame, and its bytes collected.
        size_t start_at = 0;
        uint64_t declared_frame = 0;
        bool data_frame = false;
        size_t start_bytes = 0;
    };
    // What the frame at the start of the bytes collected calls for, once complete.
    enum class StartFrame { in_progress, taken, failed_checksum, not_a_reply };
    // The session numbers that answer this request.
    struct Answering {
        int32_t session;
        const int32_t* looked_up;
        bool last_fiscal_session;
    };

    // The request text in the request buffers, logged and shown; its length, or
    // 0 (after the refusal) when it would not fit the frame.
    size_t compose(const char* wire_name, int32_t session, const RequestParameters& parameters,
                   const char* display_parameters, const ResponseWriter& response);
    // Frames and writes the request, then collects the reply; false when the
    // write failed (after its response).
    bool transact(size_t request_length, int32_t time_limit_ms, const Answering& answering,
                  const ResponseWriter& response, Collected& reply);
    // False when the device went away while the line was cleared.
    bool drain();
    // started_ms: the exchange's start; written_ms: when the request was out.
    Collected collect(int64_t started_ms, int64_t written_ms, int32_t time_limit_ms,
                      const Answering& answering);
    StartFrame judge_start(Collected& c);
    // Logs a verified data frame that answers another session; true when it does.
    bool answers_other_session(const FrameSpan& frame, const Answering& answering);
    // Whether sattavio.ini leaves the reply's checksum checked.
    bool checksum_checked();
    void log_checksum_mismatch(const FrameSpan& frame);
    // A reply that did not end in a frame: its log entries and the failure response.
    void report_incomplete(const Collected& reply, const ResponseWriter& response);
    int deliver(const FrameSpan& frame, const TrackedArea& destination);

    SerialLink& link_;
    LogWriter& log_;
    LastError& last_error_;
    Clock& clock_;
    TextSink& debugger_;
    TextSink& console_;
    FileAccess& files_;
    std::unique_ptr<Buffers> buffers_;
    ReplyScanner scanner_;
    uint8_t sequence_ = 0;
};

}  // namespace torvex
