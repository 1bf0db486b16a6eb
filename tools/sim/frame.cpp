// SPDX-License-Identifier: MIT
#include "frame.h"

#include <cstdio>

#include "codec.h"

namespace torvex::sim {

// Builds reply and request frames, and cuts requests out of an incoming byte stream. The checksum
// is the sum of the bytes from first up to but not including end, modulo 256; builders and parser
// all start it at the sequence byte, leaving out the control byte. RequestParser keeps an
// unfinished frame in buffer_ between calls, so a request may arrive in several pieces. Complete
// requests come back in the order they arrived.
uint8_t frame_checksum(const std::string& frame, size_t first, size_t end) {
    unsigned sum = 0;
    for (size_t i = first; i < end; ++i) sum += static_cast<unsigned char>(frame[i]);
    return static_cast<uint8_t>(sum);
}

std::string build_reply_frame(uint8_t control, uint8_t sequence, const std::string& payload) {
    std::string frame;
    frame.reserve(payload.size() + kReplyHeaderSize + 1);
    frame.push_back(static_cast<char>(control));
    frame.push_back(static_cast<char>(sequence));
    frame.append(7, '\0');  // bytes 2..4 and the 32-bit value of bytes 5..8
    append_le32(frame, static_cast<uint32_t>(payload.size()));
    frame += payload;
    frame.push_back(static_cast<char>(frame_checksum(frame, 1, frame.size())));
    return frame;
}

// The length is at bytes 4..7 here, not at 9..12 as in a reply. Sequence 5 with payload "A" gives
// the checksum 5 + 1 + 65 = 71, or 0x47.
std::string BuildRequestFrame(uint8_t sequence, const std::string& payload) {
    std::string frame;
    frame.push_back(static_cast<char>(kControlData));
    frame.push_back(static_cast<char>(sequence));
    frame.append(2, '\0');
    append_le32(frame, static_cast<uint32_t>(payload.size()));
    frame += payload;
    frame.push_back(static_cast<char>(frame_checksum(frame, 1, frame.size())));
    return frame;
}

namespace {

// Judges only the bytes that have arrived, so true can still turn into false when more come in. at
// must be inside b.
bool could_start_frame(const std::string& b, size_t at) {
    size_t have = b.size() - at;
    if (b[at] != static_cast<char>(kControlData)) return false;
    if (have > 2 && b[at + 2] != 0) return false;
    if (have > 3 && b[at + 3] != 0) return false;
    if (have >= kRequestHeaderSize &&
        read_le32(reinterpret_cast<const unsigned char*>(b.data() + at + 4)) > kMaxRequestPayload)
        return false;
    return true;
}

}  // namespace

size_t RequestParser::declared() const {
    if (buffer_.size() < kRequestHeaderSize) return 0;
    return kRequestHeaderSize + read_le32(reinterpret_cast<const unsigned char*>(buffer_.data() + 4)) + 1;
}

std::vector<Request> RequestParser::feed(const void* data, size_t size,
                                         std::vector<std::string>& rejected) {
    buffer_.append(static_cast<const char*>(data), size);
    std::vector<Request> requests;
    size_t at = 0;
    size_t skipped = 0;
    auto report_skipped = [&] {
        if (skipped) rejected.push_back("skipped " + std::to_string(skipped) + " stray byte(s)");
        skipped = 0;
    };
    while (at < buffer_.size()) {
        if (!could_start_frame(buffer_, at)) {
            ++at;
            ++skipped;
            continue;
        }
        report_skipped();
        if (buffer_.size() - at < kRequestHeaderSize) break;
        uint32_t length = read_le32(reinterpret_cast<const unsigned char*>(buffer_.data() + at + 4));
        size_t total = kRequestHeaderSize + length + 1;
        // at stays on the frame's first byte, so the erase below keeps the partial frame for the
        // next call.
        if (buffer_.size() - at < total) break;
        uint8_t expected = frame_checksum(buffer_, at + 1, at + total - 1);
        uint8_t got = static_cast<uint8_t>(buffer_[at + total - 1]);
        if (got != expected) {
            char line[96];
            std::snprintf(line, sizeof line,
                          "dropped a %zu-byte request: checksum 0x%02X, expected 0x%02X", total,
                          got, expected);
            rejected.push_back(line);
        } else {
            requests.push_back(
                {static_cast<uint8_t>(buffer_[at + 1]), buffer_.substr(at + kRequestHeaderSize, length)});
        }
        // A frame with a bad checksum is stepped over whole too; its payload is not searched for
        // another start.
        at += total;
    }
    report_skipped();
    buffer_.erase(0, at);
    return requests;
}

}  // namespace torvex::sim
