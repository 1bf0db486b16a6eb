// SPDX-License-Identifier: MIT
// How far into a fixed area anything has been written since the area was last
// all zero.  Clearing that much gives exactly what clearing the whole area gives,
// at the cost of what was written rather than of the area's size.
#pragma once

#include <cstddef>
#include <cstring>

namespace torvex {

class WrittenExtent {
public:
    // Contents unknown: the first clear covers the whole area.
    explicit WrittenExtent(size_t capacity) : capacity_(capacity), end_(capacity) {}

    // The area is known to be all zero (fresh static or calloc'd storage).
    void known_zero() { end_ = 0; }
    // Records bytes [0, end) as possibly written; call before writing them.
    void wrote(size_t end) {
        if (end > end_) end_ = end < capacity_ ? end : capacity_;
    }
    // Zeroes [from, capacity) of the area.
    void clear_from(void* area, size_t from) {
        if (end_ <= from) return;
        std::memset(static_cast<char*>(area) + from, 0, end_ - from);
        end_ = from;
    }
    void clear(void* area) { clear_from(area, 0); }
    size_t end() const { return end_; }
    size_t capacity() const { return capacity_; }

private:
    size_t capacity_;
    size_t end_;
};

// An area together with its extent, as the writers of a response see it; the
// extent's capacity is the area's size.
struct TrackedArea {
    char* bytes;
    WrittenExtent* written;
    size_t size() const { return written->capacity(); }
    void clear() const { written->clear(bytes); }
    void clear_from(size_t from) const { written->clear_from(bytes, from); }
    void copy(size_t at, const void* source, size_t n) const {
        written->wrote(at + n);
        std::memcpy(bytes + at, source, n);
    }
};

}  // namespace torvex
