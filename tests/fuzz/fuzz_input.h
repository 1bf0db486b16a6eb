// SPDX-License-Identifier: MIT
// What the fuzz targets share: a reader that takes a fuzz input from the front,
// so that hand-made seeds read naturally, and a check that stops the run with a
// message when a property fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace torvex::fuzz {

class InputReader {
public:
    InputReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    bool empty() const { return at_ == size_; }
    size_t remaining() const { return size_ - at_; }

    // 0 once the input is used up.
    uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    uint16_t le16() {
        uint16_t low = byte();
        return static_cast<uint16_t>(low | (byte() << 8));
    }
    uint32_t le32() {
        uint32_t low = le16();
        return low | (static_cast<uint32_t>(le16()) << 16);
    }
    // Up to n bytes, fewer when the input ends first.
    std::string bytes(size_t n) {
        if (n > remaining()) n = remaining();
        std::string out(reinterpret_cast<const char*>(data_ + at_), n);
        at_ += n;
        return out;
    }
    // A byte count, then that many bytes.
    std::string short_text() { return bytes(byte()); }
    std::string text() { return bytes(le16()); }
    std::string rest() { return bytes(remaining()); }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

[[noreturn]] inline void property_failed(const char* what, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: property failed: %s\n", file, line, what);
    std::abort();
}

}  // namespace torvex::fuzz

#define FUZZ_CHECK(condition) \
    ((condition) ? (void)0 : ::torvex::fuzz::property_failed(#condition, __FILE__, __LINE__))
