// SPDX-License-Identifier: MIT
#include "link/reply_collection.h"

#include <cstdio>
#include <cstring>
#include <string>

#include <algorithm>

#include "link/frame_codec.h"
#include "support/log_configuration.h"

namespace torvex {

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

// Whether field 2 is a five-digit code of the family "0<family>NNN".
bool fiscal_code(const uint8_t* payload, size_t length, char family) {
    size_t i = 0;
    while (i < length && payload[i] != '|') ++i;
    if (length - i < 7 || payload[i + 1] != '0' || payload[i + 2] != family) return false;
    for (size_t d = 3; d <= 5; ++d)
        if (payload[i + d] < '0' || payload[i + d] > '9') return false;
    return payload[i + 6] == '|';
}

// After the sixth "|" the four-byte length of a compressed document rather than
// text: its last byte is zero for any reply that fits the buffer, and text
// never holds a zero byte.
bool compressed_after_sixth_field(const uint8_t* payload, size_t length) {
    int bars = 0;
    size_t i = 0;
    for (; i < length; ++i)
        if (payload[i] == '|' && ++bars == 6) break;
    return bars == 6 && length - i > 4 && payload[i + 4] == 0;
}

// A sale's reply in the compressed form only the sale's own request expects.
bool compressed_sale_reply(const uint8_t* payload, size_t length) {
    return fiscal_code(payload, length, '6') && compressed_after_sixth_field(payload, length);
}

// The stored reply of the last sale or cancellation as the device keeps it:
// field 2 06000 or 07000, in plain text.  A refusal (06NNN, 07NNN) of an
// earlier request is not one.
bool stored_fiscal_reply(const uint8_t* payload, size_t length) {
    size_t i = 0;
    while (i < length && payload[i] != '|') ++i;
    if (length - i < 7) return false;
    const char* code = reinterpret_cast<const char*>(payload + i + 1);
    if (std::memcmp(code, "06000|", 6) != 0 && std::memcmp(code, "07000|", 6) != 0) return false;
    return !compressed_after_sixth_field(payload, length);
}

}  // namespace

ReplyDeadlines::ReplyDeadlines(int64_t started_ms, int64_t cleared_ms, int64_t written_ms,
                               int32_t time_limit_ms) {
    const int64_t limit_ms = time_limit_ms > 0 ? time_limit_ms : 0;
    limit_end_ = written_ms + limit_ms;
    // A long drain never cuts the limit short; a long write does, rather than
    // hold the call (and every caller behind it) past its bound.
    bound_ = std::max(exchange_bound(started_ms, time_limit_ms), cleared_ms + limit_ms);
}

void ReplyDeadlines::note_limit(uint64_t received) {
    if (limit_noted_) return;
    limit_noted_ = true;
    at_limit_ = received;
}

bool ReplyDeadlines::window_closed(int64_t now, uint64_t end) const {
    const uint64_t remaining = end > at_limit_ ? end - at_limit_ : 0;
    const int64_t window =
        kLateReplyGraceMs +
        static_cast<int64_t>((remaining * 1000 + kLineBytesPerSecond - 1) / kLineBytesPerSecond);
    return now - limit_end_ >= window;
}

ReplyCollection::ReplyCollection(SerialPort& port, Clock& clock, LogWriter& log, FileAccess& files,
                                 ReplyScanner& scanner, const ReplyStorage& storage,
                                 const AnsweringSessions& answering,
                                 const ReplyDeadlines& deadlines)
    : port_(port), clock_(clock), log_(log), files_(files), scanner_(scanner), storage_(storage),
      answering_(answering), deadlines_(deadlines) {}

CollectedReply ReplyCollection::run() {
    scanner_.start(storage_.reply, storage_.sums, kReplyBufferSize);
    for (;;) {
        if (scan_collected()) return c_;
        if (c_.overdue) break;
        judge_start();
        if (start_ends()) break;
        const int64_t now = clock_.monotonic_ms();
        if (time_is_up(now) || !make_room(now)) break;
        if (!read_once()) return c_;
    }
    return outcome();
}

bool ReplyCollection::scan_collected() {
    while (scanned_ < c_.bytes) {
        scanned_ = std::min(c_.bytes, scanned_ + kScanStep);
        scanner_.collected(scanned_);
        const bool more = scanned_ < c_.bytes;
        if (take_verified(last_read_ != 0 || more)) return true;
        if (more && deadlines_.bound_passed(clock_.monotonic_ms())) {
            c_.overdue = true;
            return false;
        }
    }
    return false;
}

// While bytes are still arriving, a frame lying inside a longer one that began
// before it waits: it may be part of that frame's payload.
bool ReplyCollection::take_verified(bool bytes_arriving) {
    FrameSpan frame;
    while (scanner_.verified_frame(frame)) {
        if (bytes_arriving && scanner_.inside_pending(frame)) return false;
        if (!answers_earlier_request(frame)) {
            c_.ending = ReplyEnding::frame;
            c_.frame = frame;
            c_.stray = shifted_ + frame.offset - set_aside_;
            return true;
        }
        set_aside_ += frame.length;
        scanner_.set_aside(frame);
    }
    return false;
}

bool ReplyCollection::answers_earlier_request(const FrameSpan& frame) {
    const uint8_t* start = storage_.reply + frame.offset;
    int64_t number = 0;
    if (!leading_number(start + kReplyHeaderSize, frame.length - kReplyFramingSize, number))
        return false;
    if (answers_this_request(frame, number)) return false;
    // A flood of them is one entry here and the count at the end of the call.
    if (c_.set_aside++ == 0) {
        std::string entry = "Resposta de outra sess\xE3o descartada (sess\xE3o " +
                            std::to_string(number) + "): ";
        append_payload(entry, start, frame.length);
        log_.write(entry.c_str());
    }
    return true;
}

bool ReplyCollection::answers_this_request(const FrameSpan& frame, int64_t number) const {
    const uint8_t* start = storage_.reply + frame.offset;
    const uint8_t* payload = start + kReplyHeaderSize;
    const size_t length = frame.length - kReplyFramingSize;
    if (!answering_.sale && compressed_sale_reply(payload, length)) return false;
    if (number == answering_.session) return true;
    if (answering_.echoed_sequence >= 0 && start[kSequenceOffset] != answering_.echoed_sequence)
        return false;
    if (answering_.looked_up && number == *answering_.looked_up) return true;
    return answering_.last_fiscal_session && stored_fiscal_reply(payload, length);
}

// Fourteen bytes of an unknown control declaring nothing (zeros from a device
// resetting) are no frame: the start moves past them.
void ReplyCollection::judge_start() {
    for (;;) {
        c_.start_at = std::max(scanner_.floor(), skipped_to_);
        start_ = judge_frame_at(c_.start_at);
        if (start_ != StartFrame::not_a_reply ||
            is_known_control(storage_.reply[c_.start_at + kControlOffset]))
            return;
        skipped_to_ = c_.start_at + kReplyFramingSize;
    }
}

ReplyCollection::StartFrame ReplyCollection::judge_frame_at(size_t at) {
    const size_t in = c_.bytes - at;
    c_.start_bytes = in;
    c_.declared_frame = 0;
    c_.data_frame = false;
    if (in < kReplyHeaderSize) return StartFrame::in_progress;
    const uint8_t* start = storage_.reply + at;
    c_.data_frame = start[kControlOffset] == kControlData;
    c_.declared_frame = uint64_t{declared_reply_length(start)} + kReplyFramingSize;
    // A frame declaring no payload counts as no reply, once its 14 bytes are in.
    if (c_.declared_frame == kReplyFramingSize)
        return in >= kReplyFramingSize ? StartFrame::not_a_reply : StartFrame::in_progress;
    if (c_.declared_frame > kReplyBufferSize || in < c_.declared_frame) return StartFrame::in_progress;
    c_.frame = {at, static_cast<size_t>(c_.declared_frame)};
    return scanner_.checksum_verifies(c_.frame) ? StartFrame::taken : StartFrame::failed_checksum;
}

// A complete frame at the start that is not a verified data frame waits only while
// a later data frame may still turn out to be the reply; one that fails its
// checksum also while bytes are still arriving.
bool ReplyCollection::start_ends() {
    if (start_ == StartFrame::in_progress) return false;
    if (start_ == StartFrame::failed_checksum && last_read_ != 0) return false;
    return !scanner_.candidate_pending();
}

bool ReplyCollection::start_fits() const {
    return start_ == StartFrame::in_progress && c_.start_bytes >= kReplyHeaderSize &&
           c_.declared_frame <= kReplyBufferSize;
}

size_t ReplyCollection::soonest_end() {
    size_t soonest = scanner_.soonest_end();
    if (start_fits()) {
        const size_t start_end = c_.start_at + static_cast<size_t>(c_.declared_frame);
        if (soonest == 0 || start_end < soonest) soonest = start_end;
    }
    if (soonest == 0 && c_.start_bytes < kReplyHeaderSize) soonest = c_.start_at + kReplyFramingSize;
    return soonest;
}

bool ReplyCollection::time_is_up(int64_t now) {
    if (deadlines_.bound_passed(now)) {
        c_.overdue = true;
        return true;
    }
    if (!deadlines_.limit_passed(now)) return false;
    if (last_read_ == 0) return true;  // silent past the limit
    deadlines_.note_limit(shifted_ + c_.bytes);
    // Nothing the buffer holds can still complete: not waited for.
    const size_t soonest = soonest_end();
    if (soonest == 0) return true;
    if (deadlines_.window_closed(now, shifted_ + soonest)) {
        c_.overdue = true;
        return true;
    }
    return false;
}

// Once less than a read's worth of room is left, the bytes before anything
// that may still be the reply go (frames set aside, stray bytes judged), so that
// they never take the reply's room.  A data frame at the start stays, so that an
// oversize one is reported.
bool ReplyCollection::make_room(int64_t now) {
    if (kReplyBufferSize - c_.bytes >= kReadChunkSize) return true;
    size_t keep = scanner_.first_kept();
    if ((start_fits() || c_.data_frame) && c_.start_at < keep) keep = c_.start_at;
    if (keep == 0) return c_.bytes < kReplyBufferSize || !deadlines_.limit_passed(now);
    std::memmove(storage_.reply, storage_.reply + keep, c_.bytes - keep);
    c_.bytes -= keep;
    shifted_ += keep;
    scanned_ -= keep;
    scanner_.shift(keep);
    skipped_to_ = skipped_to_ > keep ? skipped_to_ - keep : 0;
    return true;
}

// Never more than the room left; a full buffer still reads, and what it cannot
// hold is counted and dropped.
bool ReplyCollection::read_once() {
    const size_t room = kReplyBufferSize - c_.bytes;
    uint8_t* into = room ? storage_.reply + c_.bytes : storage_.read_chunk;
    const size_t n =
        port_.read(into, room ? std::min(room, kReadChunkSize) : kReadChunkSize, kReadWaitMs);
    if (n == 0 && port_.device_gone()) {
        if (!take_verified(false)) c_.ending = ReplyEnding::device_gone;
        return false;
    }
    if (room) c_.bytes += n;
    else c_.discarded += n;
    last_read_ = n;
    return true;
}

CollectedReply ReplyCollection::outcome() {
    if (take_verified(false)) return c_;
    switch (start_) {
        case StartFrame::taken:
            c_.ending = ReplyEnding::frame;
            break;
        case StartFrame::failed_checksum:
            log_checksum_mismatch(c_.frame);
            c_.ending = checksum_checked() ? ReplyEnding::damaged_frame : ReplyEnding::frame;
            break;
        default:
            c_.ending = ReplyEnding::timed_out;
            break;
    }
    if (c_.ending == ReplyEnding::frame) c_.stray = shifted_ + c_.frame.offset - set_aside_;
    return c_;
}

bool ReplyCollection::checksum_checked() {
    char text[kConfigurationReadSize];
    long read = files_.read_prefix(kConfigurationFileName, text, sizeof text);
    return read <= 0 || reply_checksum_checked(text, static_cast<size_t>(read));
}

void ReplyCollection::log_checksum_mismatch(const FrameSpan& frame) {
    const uint8_t* start = storage_.reply + frame.offset;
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

}  // namespace torvex
