// SPDX-License-Identifier: MIT
// The last-error record: a 32-bit code and an 800-byte text, copied out whole by
// CodigoErro.
#pragma once

#include <cstddef>
#include <cstdint>

namespace torvex {

constexpr int32_t kErrorNone = 0;
constexpr int32_t kErrorPortNotOpened = 1;
constexpr int32_t kErrorWriteFailed = 0x8001;

constexpr size_t kErrorTextSize = 800;
constexpr size_t kErrorRecordSize = 4 + kErrorTextSize;

extern const char kPortErrorText[];  // "Erro ao tentar abrir a porta de comunicacao!!"

class LastError {
public:
    int32_t code() const { return code_; }
    const char* text() const { return text_; }

    // Code 0 and all 800 bytes of the text zero.
    void reset();
    // Zero-fills the text, then stores code and text (cut to 799 characters).
    void set(int32_t code, const char* text);
    // Replaces the text alone, cut to 799 characters; the code stays.
    void set_text(const char* text);
    // The 804-byte layout: code little-endian, then the whole text area.
    void copy_out(unsigned char* record) const;

private:
    int32_t code_ = 0;
    char text_[kErrorTextSize] = {};
};

}  // namespace torvex
