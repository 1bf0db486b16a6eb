// SPDX-License-Identifier: MIT
// The sale reply's finishing step with the real zlib: six fields, the 4-byte
// value, then a stream that is whole, cut short, damaged or not zlib at all.
//
// Input: options (bit 0 the stream is made here by compressing a text, at the
// level in bits 1-2: 2, 1, 6, 9; bit 3 a byte of it is replaced: le16 position, then the
// byte; bit 4 it is cut: le16 length), the response capacity (le16, plus 64),
// the fields (le16 length, then the bytes), the value (le32), then the text or
// the raw stream (le16 length, then the bytes).
//
// Properties: nothing is written past either buffer; the six fields stay as
// they were; once a stream was tried the text is terminated inside its buffer;
// a whole stream of a text that fits puts that text behind the fields and its
// first field, decoded, into the Base64 result.
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "commands/base64_decoder.h"
#include "commands/compression_adapter.h"
#include "commands/sale.h"
#include "fakes/fake_platform.h"
#include "fakes/zlib_streams.h"
#include "fuzz/fuzz_input.h"
#include "support/log_writer.h"

namespace {
const int kLevels[] = {2, 1, 6, 9};  // the sale's own level first
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace torvex;
    static testing::FakePlatform* fakes = [] {
        auto* f = new testing::FakePlatform;
        f->modules.symbols["compress2"] = reinterpret_cast<void*>(&::compress2);
        f->modules.symbols["uncompress"] = reinterpret_cast<void*>(&::uncompress);
        return f;
    }();
    fakes->files.files.clear();
    CompressionAdapter zlib(fakes->modules);
    LogWriter log(fakes->clock, fakes->files);
    log.set_file_name("sat.log");

    fuzz::InputReader in(data, size);
    const uint8_t options = in.byte();
    const size_t capacity = 64 + in.le16();
    const std::string fields = in.text();
    const uint32_t value = in.le32();
    const bool made_here = options & 1;
    std::string inner = in.text();
    std::string stream = made_here ? testing::zlib_stream(inner, kLevels[(options >> 1) & 3]) : inner;
    bool intact = made_here;
    if ((options & 8) && !stream.empty()) {
        size_t at = in.le16() % stream.size();
        char byte = static_cast<char>(in.byte());
        intact = intact && stream[at] == byte;
        stream[at] = byte;
    }
    if (options & 16) {
        size_t keep = in.le16();
        intact = intact && keep >= stream.size();
        stream = stream.substr(0, keep);
    }

    std::string reply = fields;
    for (int i = 0; i < 4; ++i) reply += static_cast<char>(value >> (8 * i));
    reply += stream;
    // Canaries past the end of both buffers.
    std::vector<char> response(capacity + 1, '\x5A');
    std::fill(response.begin(), response.begin() + capacity, '\0');
    std::memcpy(response.data(), reply.data(), std::min(reply.size(), capacity));
    const size_t base64_capacity = capacity;
    std::vector<char> base64(base64_capacity + 1, '\x5A');
    std::fill(base64.begin(), base64.begin() + base64_capacity, '\0');
    const std::string before(response.data(), capacity);

    const size_t length = strnlen(before.data(), capacity);
    const size_t sixth = nth_separator(before.data(), length, 6);
    bool tried = finish_sale_reply(response.data(), capacity, zlib, base64.data(), base64_capacity, log);
    FUZZ_CHECK(tried == (length > 0));
    FUZZ_CHECK(response[capacity] == '\x5A');
    FUZZ_CHECK(base64[base64_capacity] == '\x5A');
    if (sixth == std::string::npos || sixth + 1 + 4 >= capacity ||
        std::memcmp(before.data() + sixth + 1, "\0\0\0\0", 4) == 0) {
        FUZZ_CHECK(std::memcmp(response.data(), before.data(), capacity) == 0);
        return 0;
    }
    const size_t cut = sixth + 1;
    FUZZ_CHECK(std::memcmp(response.data(), before.data(), cut) == 0);
    FUZZ_CHECK(strnlen(response.data(), capacity) < capacity);

    const bool whole_in_buffer = reply.size() <= capacity && fields.size() == cut;
    std::string text = inner.substr(0, inner.find('\0'));
    if (intact && whole_in_buffer && text.size() + 1 <= capacity - cut) {
        FUZZ_CHECK(std::string(response.data() + cut) == text);
        std::vector<char> expected(base64_capacity, '\0');
        decode_base64(payload_field(text.c_str()), expected.data(), base64_capacity);
        FUZZ_CHECK(std::memcmp(base64.data(), expected.data(), base64_capacity) == 0);
    }
    return 0;
}
