// SPDX-License-Identifier: MIT
#include "support/last_error.h"

#include <cstring>

namespace torvex {

// "comunicacao" without its cedilla and tilde: the record's established text,
// kept on purpose.
const char kPortErrorText[] = "Erro ao tentar abrir a porta de comunicacao!!";

void LastError::reset() {
    code_ = kErrorNone;
    std::memset(text_, 0, sizeof text_);
}

void LastError::set(int32_t code, const char* text) {
    code_ = code;
    // Text first, then the zero fill behind it: text may point into text_ itself.
    set_text(text);
    size_t length = std::strlen(text_);
    std::memset(text_ + length, 0, sizeof text_ - length);
}

void LastError::set_text(const char* text) {
    size_t length = text ? std::strlen(text) : 0;
    if (length > kErrorTextSize - 1) length = kErrorTextSize - 1;
    if (length) std::memmove(text_, text, length);
    text_[length] = '\0';
}

void LastError::copy_out(unsigned char* record) const {
    uint32_t code = static_cast<uint32_t>(code_);
    for (int i = 0; i < 4; ++i) record[i] = static_cast<unsigned char>(code >> (8 * i));
    std::memcpy(record + 4, text_, sizeof text_);
}

}  // namespace torvex
