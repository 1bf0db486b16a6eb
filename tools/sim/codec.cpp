// SPDX-License-Identifier: MIT
#include "codec.h"

#include <zlib.h>

namespace torvex::sim {

// Converts between bytes held in a std::string and little-endian words, Base64 text and zlib
// streams. The functions share no state. The two word functions are inverses of each other, and
// read_le32 reads exactly four bytes without checking a length, so the caller must already have
// them. The zlib pair reports failure differently: compression gives an empty string,
// decompression an empty optional.
uint32_t read_le32(const unsigned char* b) {
    return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
           static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
}

void append_le32(std::string& out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

std::string base64_encode(const std::string& bytes) {
    static const char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        uint32_t v = static_cast<unsigned char>(bytes[i]) << 16 |
                     static_cast<unsigned char>(bytes[i + 1]) << 8 |
                     static_cast<unsigned char>(bytes[i + 2]);
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    size_t rest = bytes.size() - i;
    // One byte left over becomes two characters and "==", two become three and "=". The single
    // byte 0x4D gives the indices 19 and 16, so "TQ==".
    if (rest) {
        uint32_t v = static_cast<unsigned char>(bytes[i]) << 16;
        if (rest == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::string zlib_compress(const std::string& bytes) {
    uLongf capacity = compressBound(bytes.size());
    std::string out(capacity, '\0');
    int rc = compress2(reinterpret_cast<Bytef*>(&out[0]), &capacity,
                       reinterpret_cast<const Bytef*>(bytes.data()), bytes.size(),
                       Z_DEFAULT_COMPRESSION);
    // A complete zlib stream is never empty, even for empty input, so an empty result can only
    // mean failure.
    if (rc != Z_OK) return std::string();
    out.resize(capacity);
    return out;
}

std::optional<std::string> zlib_decompress(const std::string& stream, size_t max_output,
                                           bool* too_large) {
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK) return std::nullopt;
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data()));
    zs.avail_in = static_cast<uInt>(stream.size());
    std::string out;
    char chunk[16384];
    int rc = Z_OK;
    while (rc == Z_OK) {
        zs.next_out = reinterpret_cast<Bytef*>(chunk);
        zs.avail_out = sizeof chunk;
        rc = inflate(&zs, Z_NO_FLUSH);
        out.append(chunk, sizeof chunk - zs.avail_out);
        if (out.size() > max_output) {
            rc = Z_MEM_ERROR;
            if (too_large) *too_large = true;
        }
        // No progress with input exhausted: the stream ends early.
        if (rc == Z_BUF_ERROR || (rc == Z_OK && zs.avail_in == 0 && zs.avail_out != 0)) break;
    }
    inflateEnd(&zs);
    if (rc != Z_STREAM_END) return std::nullopt;
    return out;
}

}  // namespace torvex::sim
