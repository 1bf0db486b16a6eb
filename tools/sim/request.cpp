// SPDX-License-Identifier: MIT
#include "request.h"

#include "codec.h"

namespace torvex::sim {

// Takes request payloads apart and renders them for the record. split_request cuts at the first
// two bars only, which keeps binary sale bytes whole in params; "7|ConsultarSAT|" has empty
// params, "7|ConsultarSAT" has none. record_line runs split_request, parse_sale_block and
// zlib_decompress in turn and puts a marker where one of the last two fails.
RequestText split_request(const std::string& payload) {
    RequestText r;
    size_t bar = payload.find('|');
    r.session = payload.substr(0, bar);
    if (bar == std::string::npos) return r;
    size_t second = payload.find('|', bar + 1);
    r.wire_name = payload.substr(bar + 1, second == std::string::npos ? std::string::npos
                                                                      : second - bar - 1);
    if (second != std::string::npos) {
        r.params = payload.substr(second + 1);
        r.has_params = true;
    }
    return r;
}

std::vector<std::string> split_fields(const std::string& text, size_t max_fields) {
    std::vector<std::string> fields;
    size_t start = 0;
    // The + 1 keeps a place for the remainder pushed after the loop: "a|b|c" with max_fields 2
    // gives "a" and "b|c".
    while (fields.size() + 1 < max_fields) {
        size_t bar = text.find('|', start);
        if (bar == std::string::npos) break;
        fields.push_back(text.substr(start, bar - start));
        start = bar + 1;
    }
    fields.push_back(text.substr(start));
    return fields;
}

std::optional<SaleBlock> parse_sale_block(const std::string& params) {
    size_t bar = params.find('|');
    if (bar == std::string::npos) return std::nullopt;
    SaleBlock block;
    block.code = params.substr(0, bar);
    size_t at = bar + 1;
    if (params.size() - at < 4) return block;
    block.declared = read_le32(reinterpret_cast<const unsigned char*>(params.data() + at));
    at += 4;
    block.stream = params.substr(at, block.declared);
    block.complete = params.size() - at == block.declared;
    return block;
}

std::string record_line(const std::string& payload) {
    RequestText r = split_request(payload);
    if (r.wire_name != "EnviarDadosVenda" || !r.has_params) return payload;
    std::string prefix = r.session + "|" + r.wire_name + "|";
    std::optional<SaleBlock> block = parse_sale_block(r.params);
    if (!block) return prefix + "<binary without code>";
    prefix += block->code + "|";
    // The 5 is the bar after the code plus the four length bytes. With fewer, declared is still
    // its default 0 and not a length the host sent.
    if (r.params.size() < block->code.size() + 5) return prefix + "<binary truncated>";
    std::string line = prefix + "<binary n=" + std::to_string(block->declared) + ">";
    std::optional<std::string> xml = zlib_decompress(block->stream);
    return line + (xml ? *xml : std::string("<not a zlib stream>"));
}

}  // namespace torvex::sim
