// SPDX-License-Identifier: MIT
// The request text inside a frame: "session|WireName" or "session|WireName|params".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace torvex::sim {

struct RequestText {
    std::string session;  // as received, echoed in the reply
    std::string wire_name;
    std::string params;   // everything after the second "|", byte for byte
    bool has_params = false;
};

RequestText split_request(const std::string& payload);

// Text fields separated by "|"; an empty text gives one empty field.  At most
// max_fields fields are cut: the last one keeps the rest of the text, bars included.
std::vector<std::string> split_fields(const std::string& text, size_t max_fields = SIZE_MAX);

// The binary parameters of EnviarDadosVenda: "code|", n as 4 bytes LE, n bytes of zlib.
struct SaleBlock {
    std::string code;
    uint32_t declared = 0;   // n as sent
    std::string stream;      // the bytes after the length, at most n of them
    bool complete = false;   // the length and exactly n bytes after it
};

std::optional<SaleBlock> parse_sale_block(const std::string& params);

// The line that --record writes for one request payload (without the newline).
// A sale's zlib part is shown as "<binary n=NNN>" followed by the sale document.
std::string record_line(const std::string& payload);

}  // namespace torvex::sim
