// SPDX-License-Identifier: MIT
// Collecting the reply after the request is out: one read after another into the
// reply buffer, until a whole frame that verifies is in (stray bytes before it
// dropped, other sessions' answers set aside), the time limit has passed with the
// line silent, or the device has gone.
//
// Every collection ends within twice its limit plus 2 s of the exchange's start:
// past the limit (from the write), a frame still arriving gets the time its
// remaining bytes need at line speed plus 2 s, and never more than that bound.
#pragma once

#include <cstddef>
#include <cstdint>

#include "link/reply_scanner.h"
#include "platform/services.h"
#include "support/log_writer.h"

namespace torvex {

constexpr size_t kReadChunkSize = 0xFA000;  // 1,024,000
constexpr size_t kReplyBufferSize = 0x200000;
// Past the command's limit, a reply still arriving gets the time its remaining
// bytes need at the line's 115,200 baud (10 bits a byte), plus this grace; and
// never more than the limit again plus the grace.
constexpr int64_t kLineBytesPerSecond = 115200 / 10;
constexpr int64_t kLateReplyGraceMs = 2000;
// The scanner is fed the bytes read this many at a time, with a look at the
// clock between two steps: a flood of frames costs no more than the bound.
constexpr size_t kScanStep = 0x10000;

// When the exchange started at started_ms must be over: twice the limit plus the
// grace.  The write and the wait share it.
inline int64_t exchange_bound(int64_t started_ms, int32_t time_limit_ms) {
    const int64_t limit_ms = time_limit_ms > 0 ? time_limit_ms : 0;
    return started_ms + 2 * limit_ms + kLateReplyGraceMs;
}

// How collection ended.
enum class ReplyEnding { timed_out, frame, damaged_frame, device_gone };

// What collection found.
struct CollectedReply {
    ReplyEnding ending = ReplyEnding::timed_out;
    FrameSpan frame;         // frame, damaged_frame: where it stands in the reply buffer
    size_t bytes = 0;        // in the reply buffer
    uint64_t discarded = 0;  // bytes beyond the reply buffer
    uint64_t stray = 0;      // bytes before the frame that were no frame at all
    uint64_t set_aside = 0;  // frames that answer earlier requests (the first one logged)
    bool overdue = false;    // still arriving when the window past the limit closed
    // The frame at the start of the bytes (start_at): its declared length (0
    // before its header is in), whether it is a data frame, and its bytes collected.
    size_t start_at = 0;
    uint64_t declared_frame = 0;
    bool data_frame = false;
    size_t start_bytes = 0;
};

// What answers this request: a frame whose first field is its own session
// number, or the one a lookup asks about (looked_up, null when none).
// last_fiscal_session: the device answers with the stored reply of its last sale
// or cancellation, which carries that command's session number, so such a reply
// (code 06NNN or 07NNN, in plain text) answers whatever its session.
// A frame that answers an earlier request never answers this one, whatever its
// session: a sale's reply in its compressed form answers only a sale (sale),
// and where the device is known to echo the sequence byte (echoed_sequence, the
// request's; -1 when not known) a frame with another one answers only through
// this request's own session number.
struct AnsweringSessions {
    int32_t session;
    const int32_t* looked_up;
    bool last_fiscal_session = false;
    bool sale = false;
    int echoed_sequence = -1;
};

// The buffers collection works in: the reply buffer (kReplyBufferSize), the read
// chunk (kReadChunkSize) and the scanner's sums for the reply buffer.
struct ReplyStorage {
    uint8_t* reply;
    uint8_t* read_chunk;
    uint8_t* sums;
};

// When collection stops waiting, on the monotonic clock: the limit's end (from
// the write), the bound (twice the limit plus the grace from the exchange's
// start; after a long drain, never before the whole limit from the line cleared:
// the write's own time comes out of the bound), and past the limit the
// line-speed window for the bytes a frame still needs.
class ReplyDeadlines {
public:
    ReplyDeadlines(int64_t started_ms, int64_t cleared_ms, int64_t written_ms,
                   int32_t time_limit_ms);

    bool limit_passed(int64_t now) const { return now >= limit_end_; }
    bool bound_passed(int64_t now) const { return now >= bound_; }
    // Notes the bytes received (counted from the first) when the limit first
    // passed; later calls keep that count.
    void note_limit(uint64_t received);
    // Whether the window past the limit for a frame ending at byte `end` (counted
    // likewise) has closed.
    bool window_closed(int64_t now, uint64_t end) const;

private:
    int64_t limit_end_;
    int64_t bound_;
    bool limit_noted_ = false;
    uint64_t at_limit_ = 0;  // bytes received when the limit passed
};

class ReplyCollection {
public:
    // files: where sattavio.ini is read when a reply's checksum fails.
    ReplyCollection(SerialPort& port, Clock& clock, LogWriter& log, FileAccess& files,
                    ReplyScanner& scanner, const ReplyStorage& storage,
                    const AnsweringSessions& answering, const ReplyDeadlines& deadlines);

    // Reads until the reply is in, the time is up or the device has gone.
    CollectedReply run();

private:
    // What the frame at the start of the bytes collected calls for, once complete.
    enum class StartFrame { in_progress, taken, failed_checksum, not_a_reply };

    // The first verified data frame that answers, other sessions' set aside.
    bool take_verified(bool bytes_arriving);
    // The bytes read so far fed to the scanner a step at a time, the first
    // verified frame that answers taken; true when one is.  Past the bound
    // between two steps it stops, overdue.
    bool scan_collected();
    // Whether a verified data frame answers an earlier request (logged the
    // first time, then counted).
    bool answers_earlier_request(const FrameSpan& frame);
    // Whether a verified data frame whose first field is `number` answers this request.
    bool answers_this_request(const FrameSpan& frame, int64_t number) const;
    // The frame at the start, past any of no length and unknown control.
    void judge_start();
    // The frame at `at`: data frames that verify are the scanner's; this is every other.
    StartFrame judge_frame_at(size_t at);
    // Whether the frame at the start ends collection now.
    bool start_ends();
    // Whether the frame at the start is in progress with a length the buffer holds.
    bool start_fits() const;
    // Where the soonest frame can end: a pending one, the start's, or one not begun.
    size_t soonest_end();
    // Whether collection stops waiting now (overdue noted).
    bool time_is_up(int64_t now);
    // Making room before the buffer fills: set-aside and judged bytes shifted
    // out; false when the buffer is full, none can be made and the limit has passed.
    bool make_room(int64_t now);
    // One read into the room left (into the read chunk, counted and dropped,
    // when there is none); false when the device has gone.
    bool read_once();
    // The outcome once the loop stopped waiting.
    CollectedReply outcome();
    // Whether sattavio.ini leaves the reply's checksum checked.
    bool checksum_checked();
    void log_checksum_mismatch(const FrameSpan& frame);

    SerialPort& port_;
    Clock& clock_;
    LogWriter& log_;
    FileAccess& files_;
    ReplyScanner& scanner_;
    const ReplyStorage storage_;
    const AnsweringSessions answering_;
    ReplyDeadlines deadlines_;

    CollectedReply c_;
    uint64_t shifted_ = 0;    // bytes moved out of the buffer's front
    uint64_t set_aside_ = 0;  // bytes of frames set aside
    size_t last_read_ = 0;
    size_t scanned_ = 0;     // bytes the scanner has been given
    size_t skipped_to_ = 0;  // where the start frame may begin, past zero-length ones
    StartFrame start_ = StartFrame::in_progress;
};

}  // namespace torvex
