// SPDX-License-Identifier: MIT
#include "link/reply_scanner.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include "link/frame_codec.h"

namespace torvex {

// Finds complete, checksum-verified data frames in a buffer that the caller fills. Call start
// first, then collected after each read: it turns plausible headers into pending candidates and
// moves those that complete and verify to the ready heap. The queries then answer from the two
// heaps, ignoring offsets below the floor, which rises when a frame is set aside. The bytes and
// the sums stay in the caller's storage, so both must outlive the scan.
void ReplyScanner::start(const uint8_t* bytes, uint8_t* sums, size_t capacity) {
    bytes_ = bytes;
    sums_ = sums;
    capacity_ = capacity;
    n_ = examined_ = floor_ = 0;
    sums_[0] = 0;
    pending_.clear();
    ready_.clear();
}

namespace {

// The sum of a block's bytes, modulo 256, eight at a time: each 64-bit word's bytes
// go into four 16-bit lanes (a block fills none past 64 x 255), added at the end.
uint8_t block_sum(const uint8_t* block) {
    constexpr uint64_t kEvenBytes = 0x00FF00FF00FF00FFull;
    uint64_t lanes = 0;
    for (size_t at = 0; at < ReplyScanner::kSumBlock; at += 8) {
        uint64_t word;
        std::memcpy(&word, block + at, sizeof word);
        lanes += (word & kEvenBytes) + ((word >> 8) & kEvenBytes);
    }
    return static_cast<uint8_t>(lanes + (lanes >> 16) + (lanes >> 32) + (lanes >> 48));
}

}  // namespace

void ReplyScanner::sum_blocks_from(size_t block) {
    for (size_t j = block; (j + 1) * kSumBlock <= n_; ++j)
        sums_[j + 1] = static_cast<uint8_t>(sums_[j] + block_sum(bytes_ + j * kSumBlock));
}

// For end 200, sums_[3] covers the first 192 bytes and the last 8 are added directly; at most 63
// bytes are ever summed here.
uint8_t ReplyScanner::sum_before(size_t end) const {
    const size_t block = end / kSumBlock;
    return static_cast<uint8_t>(sums_[block] +
                                frame_checksum(bytes_ + block * kSumBlock, end - block * kSumBlock));
}

void ReplyScanner::collected(size_t n) {
    // Taken before n_ moves: growing from 100 to 200 bytes resumes at block 1 and fills sums_[2]
    // and sums_[3].
    const size_t open_block = n_ / kSumBlock;
    n_ = n;
    sum_blocks_from(open_block);
    const auto later_end = std::greater<Pending>();
    const auto higher_offset = std::greater<size_t>();
    // A header must be wholly in before its length can be read, so the last 12 bytes wait for the
    // next call.
    while (examined_ + kReplyHeaderSize <= n_) {
        // Only a data control byte can begin a candidate.
        const size_t last = n_ - kReplyHeaderSize;
        const void* next = std::memchr(bytes_ + examined_, kControlData, last + 1 - examined_);
        if (!next) {
            examined_ = last + 1;
            break;
        }
        const size_t at = static_cast<size_t>(static_cast<const uint8_t*>(next) - bytes_);
        // Moving on by one byte, not by a frame, keeps candidates that overlap or lie inside
        // another.
        examined_ = at + 1;
        // The 64-bit sum keeps a declared length near 4 GB from wrapping to a small frame.
        const uint64_t frame = uint64_t{declared_reply_length(bytes_ + at)} + kReplyFramingSize;
        if (frame == kReplyFramingSize || frame > capacity_) continue;
        pending_.push_back({at + static_cast<size_t>(frame), at});
        std::push_heap(pending_.begin(), pending_.end(), later_end);
    }
    while (!pending_.empty() && pending_.front().end <= n_) {
        std::pop_heap(pending_.begin(), pending_.end(), later_end);
        const Pending done = pending_.back();
        pending_.pop_back();
        // The floor may have risen past this candidate while it was pending.
        if (done.offset < floor_) continue;
        if (!checksum_verifies({done.offset, done.end - done.offset})) continue;
        ready_.push_back(done.offset);
        std::push_heap(ready_.begin(), ready_.end(), higher_offset);
    }
}

bool ReplyScanner::verified_frame(FrameSpan& frame) {
    const auto higher_offset = std::greater<size_t>();
    // Stale offsets are the lowest, so they all surface at the front before a usable one.
    while (!ready_.empty() && ready_.front() < floor_) {
        std::pop_heap(ready_.begin(), ready_.end(), higher_offset);
        ready_.pop_back();
    }
    if (ready_.empty()) return false;
    frame.offset = ready_.front();
    frame.length = declared_reply_length(bytes_ + frame.offset) + kReplyFramingSize;
    return true;
}

void ReplyScanner::drop_below_floor() {
    const size_t floor = floor_;
    auto below = [floor](const Pending& p) { return p.offset < floor; };
    if (std::none_of(pending_.begin(), pending_.end(), below)) return;
    pending_.erase(std::remove_if(pending_.begin(), pending_.end(), below), pending_.end());
    // Erasing from the middle breaks the heap order that front() relies on for the soonest end.
    std::make_heap(pending_.begin(), pending_.end(), std::greater<Pending>());
}

bool ReplyScanner::candidate_pending() {
    drop_below_floor();
    return !pending_.empty();
}

size_t ReplyScanner::soonest_end() {
    drop_below_floor();
    return pending_.empty() ? 0 : pending_.front().end;
}

bool ReplyScanner::inside_pending(const FrameSpan& frame) {
    drop_below_floor();
    for (const Pending& p : pending_)
        if (p.offset < frame.offset && p.end >= frame.offset + frame.length) return true;
    return false;
}

// The difference of two running sums, modulo 256: 5 minus 250 gives 11, so a wrap between them
// does no harm.
uint8_t ReplyScanner::checksum_of(const FrameSpan& f) const {
    // Every byte but the first and the checksum byte itself.
    return static_cast<uint8_t>(sum_before(f.offset + f.length - 1) -
                                sum_before(f.offset + kSequenceOffset));
}

bool ReplyScanner::checksum_verifies(const FrameSpan& f) const {
    return bytes_[f.offset + f.length - 1] == checksum_of(f);
}

size_t ReplyScanner::first_kept() {
    drop_below_floor();
    // Offsets from examined_ on have not been tried yet, so their bytes must stay even with
    // nothing pending.
    size_t kept = std::max(floor_, examined_);
    for (const Pending& p : pending_) kept = std::min(kept, p.offset);
    return kept;
}

void ReplyScanner::shift(size_t by) {
    if (by == 0) return;
    n_ = n_ > by ? n_ - by : 0;
    // The block boundaries now fall on different bytes, so every sum is rebuilt; the caller must
    // have moved the bytes already.
    sum_blocks_from(0);
    examined_ = examined_ > by ? examined_ - by : 0;
    floor_ = floor_ > by ? floor_ - by : 0;
    std::vector<Pending> kept;
    for (const Pending& p : pending_)
        if (p.offset >= by) kept.push_back({p.end - by, p.offset - by});
    pending_.swap(kept);
    std::make_heap(pending_.begin(), pending_.end(), std::greater<Pending>());
    std::vector<size_t> ready;
    for (size_t o : ready_)
        if (o >= by) ready.push_back(o - by);
    ready_.swap(ready);
    std::make_heap(ready_.begin(), ready_.end(), std::greater<size_t>());
}

}  // namespace torvex
