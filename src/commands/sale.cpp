// SPDX-License-Identifier: MIT
#include "commands/sale.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "commands/base64_decoder.h"
#include "commands/command_table.h"
#include "link/exchange_engine.h"
#include "link/frame_codec.h"

namespace torvex {

namespace {

// 2,097,152 bytes, the last of which is withheld from zlib for the terminator, so a document can
// have at most 2,097,151.
constexpr size_t kDecompressionOutputSize = 0x200000;
constexpr size_t kLengthFieldSize = 4;

const char kZlibMissing[] =
    "Biblioteca zlib n\xE3o dispon\xEDvel: a venda n\xE3o foi enviada ao SAT";
const char kCompressFailed[] =
    "Falha ao compactar a venda (zlib %d): a venda n\xE3o foi enviada ao SAT";
const char kSaleTooLarge[] =
    "Venda compactada excede o limite de %d bytes da requisi\xE7\xE3o: a venda n\xE3o foi "
    "enviada ao SAT";
const char kReplyZlibMissing[] =
    "Biblioteca zlib n\xE3o dispon\xEDvel: o CF-e da resposta n\xE3o foi descompactado";
const char kReplyDamaged[] =
    "Falha ao descompactar o CF-e da resposta (zlib %d): nada foi anexado nem decodificado";
const char kReplyNoMemory[] =
    "Mem\xF3ria insuficiente para descompactar o CF-e da resposta: nada foi anexado nem "
    "decodificado";
const char kReplyTooLarge[] =
    "CF-e descompactado n\xE3o cabe no buffer de resposta: nada foi anexado nem decodificado";

// The format must hold exactly one int conversion; a message longer than 255 characters is cut.
std::string formatted(const char* format, int value) {
    char text[256];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

}  // namespace

namespace {

// Where the first element begins: past white space and every "<?...?>",
// "<!--...-->" and "<!...>" before it; npos when one of those never ends.
size_t first_element(const std::string& document) {
    size_t at = 0;
    for (;;) {
        at = document.find_first_not_of(" \t\r\n", at);
        if (at == std::string::npos || document.compare(at, 1, "<") != 0) return at;
        const char* closing = nullptr;
        // The longest opening must be tested first: taken as a plain declaration, a comment would
        // end at the first ">" inside it.
        if (document.compare(at, 4, "<!--") == 0)
            closing = "-->";
        else if (document.compare(at, 2, "<?") == 0)
            closing = "?>";
        else if (document.compare(at, 2, "<!") == 0)
            closing = ">";
        else
            return at;
        size_t end = document.find(closing, at + 2);
        if (end == std::string::npos) return std::string::npos;
        at = end + std::strlen(closing);
    }
}

}  // namespace

void strip_root_tag_attributes(std::string& document) {
    const size_t root = first_element(document);
    if (root == std::string::npos) return;
    size_t tag = document.find("CFe", root);
    if (tag == std::string::npos) return;
    // Steps over the three characters of "CFe". A tag reading CFe xmlns="u"> becomes CFe>, and one
    // without attributes has its ">" right here, so zero characters are erased.
    size_t from = tag + 3;
    size_t close = document.find('>', from);
    document.erase(from, close == std::string::npos ? std::string::npos : close - from);
}

// Lays out code, separator, length field and stream in storage. On a refusal block stays null and
// length 0, so the caller must look at refusal first. A successful block points into storage and
// holds only until the next sale is built there.
SaleRequest build_sale_request(CompressionAdapter& zlib, const char* wire_name, int32_t session,
                               const char* activation_code, const std::string& document,
                               std::unique_ptr<char[]>& storage) {
    SaleRequest out;
    const char* code = activation_code ? activation_code : "";
    const size_t code_length = std::strlen(code);
    // Offset of the zlib stream in the block: with an activation code of 8 characters, 8 + 1 + 4 =
    // 13.
    const size_t header = code_length + 1 + kLengthFieldSize;

    // What goes in front of the block in the request: "%06d|<wire name>|".
    char session_text[16];
    // The prefix is only measured here, not written into the block. Session 123456 with
    // EnviarDadosVenda gives 7 + 16 + 1 = 24 bytes; a session number of more than six digits makes
    // it longer.
    size_t prefix = static_cast<size_t>(std::snprintf(session_text, sizeof session_text, "%06d|",
                                                      static_cast<int>(session))) +
                    std::strlen(wire_name) + 1;
    // Must come before the subtraction below, which is unsigned and would wrap to a huge room when
    // a long activation code already fills the payload. Passing it leaves at least one byte for
    // the stream.
    if (prefix + header >= kMaxRequestPayload) {
        out.refusal = formatted(kSaleTooLarge, static_cast<int>(kMaxRequestPayload));
        return out;
    }
    // Compressing straight into the block, with only the room the request has
    // left, makes zlib itself report a sale that would not fit.
    const size_t room = kMaxRequestPayload - prefix - header;
    if (!storage) storage.reset(new char[kMaxRequestPayload]);  // header + room fits
    char* block = storage.get();
    std::memcpy(block, code, code_length);
    block[code_length] = '|';
    // The stream goes straight to its final place behind the header; the length field between them
    // stays unset until zlib has reported the size.
    ZlibOutcome z = zlib.compress(document.data(), document.size(), block + header, room);
    if (!z.available) {
        out.refusal = kZlibMissing;
    } else if (z.code == kZlibBufferError) {
        out.refusal = formatted(kSaleTooLarge, static_cast<int>(kMaxRequestPayload));
    } else if (z.code != kZlibOk) {
        out.refusal = formatted(kCompressFailed, z.code);
    }
    if (!out.refusal.empty()) return out;
    // Little-endian whatever the host: a stream of 300 bytes (0x12C) is stored as 2C 01 00 00.
    write_le32(reinterpret_cast<uint8_t*>(block + code_length + 1), static_cast<uint32_t>(z.length));
    out.block = block;
    out.length = header + z.length;
    // Neither the activation code nor the binary stream goes into the display text, just the mask
    // and the compressed size.
    out.display = std::string(kSecretMask) + "|<venda compactada: " + std::to_string(z.length) +
                  " bytes>";
    return out;
}

// The count drops only on a "|", because the comparison short-circuits: for "a|b|c" and n = 2 the
// result is 3.
size_t nth_separator(const char* text, size_t length, int n) {
    for (size_t i = 0; i < length; ++i)
        if (text[i] == '|' && --n == 0) return i;
    return std::string::npos;
}

// Works on the response in place: finds the sixth separator, decompresses what follows into the
// separate text buffer, clears the tail, and copies the text back only when it is whole and fits.
// Each failure after the clearing leaves the six fields alone, still returning true so that the
// caller logs them.
bool finish_sale_reply(const SaleReplyAreas& areas, CompressionAdapter& zlib, LogWriter& log) {
    char* response = areas.response.bytes;
    const size_t response_capacity = areas.response.written->capacity();
    // The reply turns binary after its sixth separator, so this length may end at a zero byte of
    // the 4-byte value or the stream. It serves to find the separators, never as the size of the
    // reply.
    const size_t length = strnlen(response, response_capacity);
    if (length == 0) return false;

    const size_t sixth = nth_separator(response, length, 6);
    const size_t cut = sixth + 1;
    // The npos test has to come first, since npos + 1 wraps cut to 0. The second test keeps the
    // 4-byte value inside the buffer with at least one byte of stream after it.
    if (sixth == std::string::npos || cut + kLengthFieldSize >= response_capacity) return true;
    // The value only says whether a stream follows; zlib finds the stream's end.
    if (read_le32(reinterpret_cast<const uint8_t*>(response + cut)) == 0) return true;

    // Not zero-filled: only the z.length bytes that zlib reports are read.
    if (!areas.text_storage) areas.text_storage.reset(new (std::nothrow) char[kDecompressionOutputSize]);
    char* text = areas.text_storage.get();
    if (!text) {
        areas.response.clear_from(cut);
        log.write(kReplyNoMemory);
        return true;
    }
    const char* stream = response + cut + kLengthFieldSize;
    // One byte less than the buffer, so that the text always keeps its terminator.
    ZlibOutcome z = zlib.decompress(stream, response_capacity - (cut + kLengthFieldSize), text,
                                    kDecompressionOutputSize - 1);
    // Only possible once zlib has run, because the stream it reads lies in this very region. It
    // also removes the binary bytes on the failure paths below.
    areas.response.clear_from(cut);

    if (!z.available) {
        log.write(kReplyZlibMissing);
        return true;
    }
    // A partial document must never look like a whole one.
    if (z.code != kZlibOk) {
        log.write(formatted(kReplyDamaged, z.code).c_str());
        return true;
    }
    // The text ends at its first zero byte, if it has one. z.length is at most one less than the
    // buffer, so the terminator written next stays inside it.
    const size_t text_length = strnlen(text, z.length);
    text[text_length] = '\0';
    // The terminator counts too: with a capacity of 1000 and cut at 100, a text of 899 characters
    // fits and one of 900 is refused.
    if (text_length + 1 > response_capacity - cut) {
        log.write(kReplyTooLarge);
        return true;
    }
    areas.response.copy(cut, text, text_length);
    const TrackedArea& result = areas.base64_result;
    // Decodes from the text buffer, not from the response, and only after the fit check, so the
    // response and the Base64 result are either both filled from this document or both left
    // without it.
    result.written->wrote(
        decode_base64(payload_field(text), result.bytes, result.written->capacity()));
    return true;
}

// Here the text buffer is local: it is allocated anew in a call that has a stream to decompress,
// and freed on return.
bool finish_sale_reply(char* response, size_t response_capacity, CompressionAdapter& zlib,
                       char* base64_result, size_t base64_capacity, LogWriter& log) {
    WrittenExtent response_written(response_capacity), base64_written(base64_capacity);
    std::unique_ptr<char[]> text;
    return finish_sale_reply(SaleReplyAreas{{response, &response_written},
                                            {base64_result, &base64_written}, text},
                             zlib, log);
}

}  // namespace torvex
