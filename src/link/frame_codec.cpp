// SPDX-License-Identifier: MIT
#include "link/frame_codec.h"

#include <cstring>

namespace torvex {

// Builds request frames and takes reply frames apart byte by byte, so the layout does not depend
// on the machine's byte order. Requests get their length and checksum here, while the reply parser
// leaves the checksum untested and only copies fields into the caller's record. The payload goes
// to the buffer that the record already points to.
uint8_t frame_checksum(const uint8_t* bytes, size_t count) {
    unsigned sum = 0;
    for (size_t i = 0; i < count; ++i) sum += bytes[i];
    return static_cast<uint8_t>(sum);
}

uint32_t read_le32(const uint8_t* b) {
    // Each byte is widened before its shift; as a plain int, a top byte of 0x80 or more would run
    // into the sign bit.
    return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
           static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
}

void write_le32(uint8_t* b, uint32_t value) {
    for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(value >> (8 * i));
}

size_t BuildRequestFrame(const FrameRecord& record, uint8_t* frame) {
    frame[kControlOffset] = kControlData;
    frame[kSequenceOffset] = record.sequence;
    frame[kRequestByte2Offset] = record.request_byte2;
    frame[kRequestByte3Offset] = record.request_byte3;
    write_le32(frame + kRequestLengthOffset, record.request_length);
    // An empty request may leave the payload pointer null, which memcpy must not be given.
    if (record.request_length)
        std::memcpy(frame + kRequestHeaderSize, record.request_payload, record.request_length);
    // With a 3-byte payload the checksum lands at offset 11, sums bytes 1 to 10, and the frame is
    // 12 bytes long.
    size_t checksum_at = kRequestHeaderSize + record.request_length;
    frame[checksum_at] = frame_checksum(frame + 1, checksum_at - 1);  // all but the first and last
    return checksum_at + 1;
}

ReplyParse ParseReplyFrame(const uint8_t* reply, size_t collected, FrameRecord& record,
                             size_t payload_capacity) {
    ReplyParse parse;
    if (collected < kReplyHeaderSize) return parse;  // the engine never gets here
    record.control = reply[kControlOffset];
    switch (record.control) {
    case kControlData: {
        record.sequence = reply[kSequenceOffset];
        record.reply_byte2 = reply[kReplyByte2Offset];
        record.reply_byte3 = reply[kReplyByte3Offset];
        record.reply_byte4 = reply[kReplyByte4Offset];
        record.reply_value = read_le32(reply + kReplyValueOffset);
        uint32_t declared = declared_reply_length(reply);
        parse.declared_length = declared;
        size_t length = declared;
        // Two limits apply in turn: with 100 bytes declared, room for 64 and 40 arrived,
        // length_cut is set and 40 bytes are copied. A reply that is merely short of bytes does
        // not set length_cut.
        if (length > payload_capacity) {
            parse.length_cut = true;
            length = payload_capacity;
        }
        // Never read past what arrived.
        size_t available = collected - kReplyHeaderSize;
        if (length > available) length = available;
        std::memcpy(record.reply_payload, reply + kReplyHeaderSize, length);
        record.reply_length = static_cast<uint32_t>(length);
        break;
    }
    // Only the control byte is stored, so the record's other fields keep what they held before.
    case kControlAck:
        break;
    case kControlDc1:
    case kControlNak:
        record.sequence = reply[kSequenceOffset];
        record.reply_value = read_le32(reply + kShortReplyValueOffset);
        break;
    case kControlSyn:
        record.sequence = reply[kSequenceOffset];
        break;
    default:
        parse.known_control = false;
        break;
    }
    return parse;
}

}  // namespace torvex
