// SPDX-License-Identifier: MIT
// The device's side of the serial framing.  All multi-byte fields are little-endian.
//
// Request (host -> device): 01 | seq | 00 | 00 | length(4) | payload | checksum
// Reply   (device -> host): control | seq | 00 00 00 | value(4) | length(4) | payload | checksum
// The checksum is the sum, modulo 256, of every byte but the first and the last.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace torvex::sim {

constexpr size_t kRequestHeaderSize = 8;
constexpr size_t kReplyHeaderSize = 13;
constexpr uint8_t kControlData = 1;
// No host sends more than this in one request; a larger length field means the
// reader has lost its place in the byte stream.
constexpr uint32_t kMaxRequestPayload = 4u << 20;

uint8_t frame_checksum(const std::string& frame, size_t first, size_t end);

// A whole reply frame: control, sequence, five zero bytes, length, payload, checksum.
std::string build_reply_frame(uint8_t control, uint8_t sequence, const std::string& payload);

// A request frame as the host builds it (used by tests and the hand-held client).
std::string BuildRequestFrame(uint8_t sequence, const std::string& payload);

struct Request {
    uint8_t sequence = 0;
    std::string payload;
};

// Cuts the byte stream from the host into requests.  Bytes may come in any
// pieces; a frame whose checksum does not add up is dropped whole, and bytes that
// cannot start a frame (not 01 00 00 at offsets 0, 2, 3, or an implausible
// length) are skipped one at a time until a frame start turns up.
class RequestParser {
public:
    // Appends bytes; returns the requests they complete, in order.  Each dropped
    // frame or run of skipped bytes adds one line to rejected.
    std::vector<Request> feed(const void* data, size_t size, std::vector<std::string>& rejected);

    // Bytes held back as the start of an incomplete frame.
    size_t pending() const { return buffer_.size(); }
    // The whole length that incomplete frame declares; 0 before its header is in.
    size_t declared() const;

    // Forgets an incomplete frame (the host gave up on it).
    void reset() { buffer_.clear(); }

private:
    std::string buffer_;
};

}  // namespace torvex::sim
