// SPDX-License-Identifier: MIT
// The device's binary frames.  All multi-byte fields are little-endian.
//
// Request: 01 | seq | 00 | 00 | length(4) | payload | checksum
// Reply:   control | seq | b2 b3 b4 | value(4) | length(4) | payload | checksum
// The checksum is the sum, modulo 256, of every byte but the first and the last.
#pragma once

#include <cstddef>
#include <cstdint>

namespace torvex {

// Where each field starts.  The payload follows the header at once, and the
// checksum byte follows the payload.
constexpr size_t kControlOffset = 0;
constexpr size_t kSequenceOffset = 1;
constexpr size_t kRequestByte2Offset = 2;
constexpr size_t kRequestByte3Offset = 3;
constexpr size_t kRequestLengthOffset = 4;
constexpr size_t kReplyByte2Offset = 2;
constexpr size_t kReplyByte3Offset = 3;
constexpr size_t kReplyByte4Offset = 4;
constexpr size_t kReplyValueOffset = 5;
constexpr size_t kReplyLengthOffset = 9;
// DC1 and NAK replies carry their 32-bit value right after the sequence byte.
constexpr size_t kShortReplyValueOffset = 2;

constexpr size_t kRequestHeaderSize = 8;    // the request payload's offset
constexpr size_t kRequestFramingSize = 9;   // header and checksum
constexpr size_t kReplyHeaderSize = 13;     // the reply payload's offset
constexpr size_t kReplyFramingSize = 14;    // header and checksum
static_assert(kRequestLengthOffset + 4 == kRequestHeaderSize, "the length ends the header");
static_assert(kReplyLengthOffset + 4 == kReplyHeaderSize, "the length ends the header");

// Reply control bytes.
constexpr uint8_t kControlData = 1;   // SOH
constexpr uint8_t kControlAck = 6;    // ACK
constexpr uint8_t kControlDc1 = 17;   // DC1
constexpr uint8_t kControlNak = 21;   // NAK
constexpr uint8_t kControlSyn = 22;   // SYN

constexpr bool is_known_control(uint8_t control) {
    return control == kControlData || control == kControlAck || control == kControlDc1 ||
           control == kControlNak || control == kControlSyn;
}

// One frame in memory: the request's fields and, filled by the parser, the reply's.
struct FrameRecord {
    uint8_t control = 0;
    uint8_t sequence = 0;
    uint8_t request_byte2 = 0;
    uint8_t request_byte3 = 0;
    uint32_t request_length = 0;
    const uint8_t* request_payload = nullptr;
    uint8_t reply_byte2 = 0;
    uint8_t reply_byte3 = 0;
    uint8_t reply_byte4 = 0;
    uint32_t reply_value = 0;
    uint32_t reply_length = 0;
    uint8_t* reply_payload = nullptr;
};

uint8_t frame_checksum(const uint8_t* bytes, size_t count);
uint32_t read_le32(const uint8_t* bytes);
void write_le32(uint8_t* bytes, uint32_t value);

// The payload length a reply header declares; reply holds at least the header.
inline uint32_t declared_reply_length(const uint8_t* reply) {
    return read_le32(reply + kReplyLengthOffset);
}

// Writes the request frame (control 1) into frame; returns its length,
// request_length + 9.  The caller guarantees the room.
size_t BuildRequestFrame(const FrameRecord& record, uint8_t* frame);

// What the parser saw besides the fields it filled in.
struct ReplyParse {
    bool known_control = true;
    bool length_cut = false;        // declared length larger than the payload room
    uint32_t declared_length = 0;
};

// Reads the reply in reply[0, collected) into record, copying at most
// payload_capacity payload bytes into record.reply_payload and never reading
// past the collected bytes.  Only a data frame (control 1) carries a payload.
ReplyParse ParseReplyFrame(const uint8_t* reply, size_t collected, FrameRecord& record,
                             size_t payload_capacity);

}  // namespace torvex
