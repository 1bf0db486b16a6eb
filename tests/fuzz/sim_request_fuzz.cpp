// SPDX-License-Identifier: MIT
// The simulator's request parser: a request payload of any bytes, as the
// library's frame carries it.
//
// Input: one byte, the field limit for split_fields (0: none), then the payload.
//
// Properties: the request's parts put back together give the payload; the
// fields joined by "|" give the text, and there are no more than the limit; a
// sale block never holds more stream than it declares, and is complete exactly
// when the declared bytes are all there; the record line of a request that is
// not a sale is the payload itself.
#include <cstdint>
#include <string>

#include "fuzz/fuzz_input.h"
#include "sim/request.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace torvex::sim;
    torvex::fuzz::InputReader in(data, size);
    uint8_t limit = in.byte();
    const size_t max_fields = limit ? limit : SIZE_MAX;
    const std::string payload = in.rest();

    RequestText request = split_request(payload);
    std::string joined = request.session;
    if (payload.find('|') != std::string::npos) joined += "|" + request.wire_name;
    if (request.has_params) joined += "|" + request.params;
    FUZZ_CHECK(joined == payload);
    FUZZ_CHECK(request.session.find('|') == std::string::npos);
    FUZZ_CHECK(request.wire_name.find('|') == std::string::npos);

    std::vector<std::string> fields = split_fields(payload, max_fields);
    FUZZ_CHECK(!fields.empty() && fields.size() <= max_fields);
    std::string rejoined = fields[0];
    for (size_t i = 1; i < fields.size(); ++i) rejoined += "|" + fields[i];
    FUZZ_CHECK(rejoined == payload);

    if (request.has_params) {
        if (auto block = parse_sale_block(request.params)) {
            FUZZ_CHECK(block->code.find('|') == std::string::npos);
            FUZZ_CHECK(block->stream.size() <= block->declared);
            size_t after_length = block->code.size() + 1 + 4;
            if (request.params.size() >= after_length) {
                FUZZ_CHECK(block->complete == (request.params.size() - after_length == block->declared));
            } else {
                FUZZ_CHECK(!block->complete && block->stream.empty());
            }
        }
    }
    std::string line = record_line(payload);
    if (request.wire_name != "EnviarDadosVenda" || !request.has_params) FUZZ_CHECK(line == payload);
    return 0;
}
