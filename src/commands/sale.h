// SPDX-License-Identifier: MIT
// EnviarDadosVenda: the sale travels compressed in a binary parameter block and
// the signed document comes back compressed inside the reply.
//
// Block: activation code | "|" | n (4 bytes, little-endian) | n bytes of zlib.
// Reply: six "|"-ended fields, a 4-byte value (0: nothing follows), a zlib stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "commands/compression_adapter.h"
#include "support/log_writer.h"
#include "support/written_extent.h"

namespace torvex {

// Removes the attributes of the first tag whose name ends in "CFe" (in practice
// the root element's namespace declaration): everything between the first "CFe"
// and the next ">" goes, or everything after "CFe" when no ">" follows.  The
// search starts at the first element: an XML declaration, comments, processing
// instructions, a document type and white space before it stay byte for byte.
// A document whose prolog never closes is left as it is.
void strip_root_tag_attributes(std::string& document);

// The block of a sale, or the reason it cannot be sent.
struct SaleRequest {
    const char* block = nullptr;  // the parameter bytes handed to the engine
    size_t length = 0;            // of the block
    std::string display;          // what the log and the debugger show in their place
    std::string refusal;          // not empty: nothing is sent, this is the message
};

// Compresses the (rewritten) document at level 2 into the block, which lives in
// storage (allocated at the first sale, then kept).  The block must fit the
// engine's request payload behind "%06d|<wire name>|".
SaleRequest build_sale_request(CompressionAdapter& zlib, const char* wire_name, int32_t session,
                               const char* activation_code, const std::string& document,
                               std::unique_ptr<char[]>& storage);

// Position of the n-th "|" (counting from 1) in text[0, length), or npos.
size_t nth_separator(const char* text, size_t length, int n);

// Where the steps after the exchange of a sale write: the response, the Base64
// result (already cleared by the caller), each with its written extent, and the
// storage of the decompressed text (allocated at the first use, then kept).
struct SaleReplyAreas {
    TrackedArea response;
    TrackedArea base64_result;
    std::unique_ptr<char[]>& text_storage;
};

// Steps after the exchange of a sale: decompresses the reply's compressed part in
// place of the 4-byte value and the stream, and decodes its Base64 document into
// the Base64 result.  A stream that fails, or a text that would not fit the
// response buffer, appends nothing, decodes nothing and leaves a log entry.
// Returns false for an empty response (nothing to log).
bool finish_sale_reply(const SaleReplyAreas& areas, CompressionAdapter& zlib, LogWriter& log);
// The same for areas whose contents beyond the response text are unknown.
bool finish_sale_reply(char* response, size_t response_capacity, CompressionAdapter& zlib,
                       char* base64_result, size_t base64_capacity, LogWriter& log);

}  // namespace torvex
