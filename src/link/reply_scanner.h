// SPDX-License-Identifier: MIT
// Finding the reply among the bytes collected.  A device that resets, or a noisy
// line, can put stray bytes before the frame, and a frame cut short can stand
// in front of the one that answers; so every offset that could begin a data
// frame is a candidate, checked by its checksum once it is complete.  A running
// sum of the collected bytes, kept a block at a time, makes each check cost the
// same whatever the frame's length, and each candidate is checked once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace torvex {

struct FrameSpan {
    size_t offset = 0;
    size_t length = 0;
};

class ReplyScanner {
public:
    static constexpr size_t kSumBlock = 64;

    // The working storage start() needs for a buffer of capacity bytes.
    static constexpr size_t sums_size(size_t capacity) { return capacity / kSumBlock + 2; }

    // bytes: the reply buffer of capacity bytes; sums: sums_size(capacity) bytes
    // of working storage.  Starts over with nothing collected.
    void start(const uint8_t* bytes, uint8_t* sums, size_t capacity);

    // The collected bytes now end at n (n only grows, but for shift()).
    void collected(size_t n);

    // The complete data frame (control 1, a declared length of at least 1 that
    // fits the buffer) with the lowest offset at or after the floor whose
    // checksum verifies; false when there is none yet.
    bool verified_frame(FrameSpan& frame);

    // The frame is set aside: nothing before its end is looked at again.
    void set_aside(const FrameSpan& frame) { floor_ = frame.offset + frame.length; }
    size_t floor() const { return floor_; }

    // A data frame after the floor that has not completed yet but fits the buffer.
    bool candidate_pending();
    // Where the candidate that can complete first ends; 0 when there is none.
    size_t soonest_end();
    // Whether a pending data frame that began before the frame reaches past its
    // end: the frame may be bytes inside a longer reply still arriving.
    bool inside_pending(const FrameSpan& frame);

    // Whether the checksum byte of the frame verifies (the frame is complete).
    bool checksum_verifies(const FrameSpan& frame) const;
    // The checksum the frame's bytes give.
    uint8_t checksum_of(const FrameSpan& frame) const;

    // The caller moved the bytes from `by` to the start of the buffer: offsets
    // below it are forgotten.
    void shift(size_t by);
    // The lowest offset still of interest (the floor, or the first pending
    // candidate after it): what shift() may drop is below it.
    size_t first_kept();

private:
    struct Pending {
        size_t end, offset;
        bool operator>(const Pending& o) const { return end > o.end; }
    };
    void drop_below_floor();
    // The sum of bytes [0, end), modulo 256.
    uint8_t sum_before(size_t end) const;
    void sum_blocks_from(size_t block);

    const uint8_t* bytes_ = nullptr;
    uint8_t* sums_ = nullptr;  // sums_[j]: the sum of bytes [0, j * kSumBlock), modulo 256
    size_t capacity_ = 0;
    size_t n_ = 0;
    size_t examined_ = 0;  // offsets below it are candidates already, or none
    size_t floor_ = 0;
    std::vector<Pending> pending_;  // a min-heap on the end
    std::vector<size_t> ready_;     // verified frames' offsets, a min-heap
};

}  // namespace torvex
