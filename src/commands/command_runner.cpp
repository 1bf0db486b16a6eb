// SPDX-License-Identifier: MIT
#include "commands/command_runner.h"

#include <cstdio>
#include <cstring>

#include "commands/base64_decoder.h"
#include "commands/sale.h"
#include "commands/status_reading.h"
#include "commands/command_context.h"

namespace torvex {

namespace {

// Carries one command from its table row to the returned response. run_command builds the request
// in the form the row's layout asks for, lets the engine fill the response area, then works on
// that text twice: read_status copies status fields into the last-error record, and the payload
// step decodes a document into the Base64 result. Both steps must follow the exchange or refuse,
// whose text they read. The buffers belong to the context, so a returned text holds only until the
// context runs another command.
std::string_view response_text(const char* response) {
    return std::string_view(response, strnlen(response, kResponseBufferSize));
}

void read_status(CommandContext& lib, const ReadingRow& row) {
    if (row.reading == Reading::none) return;
    // A nonzero code here was left by the exchange, and its text stays; rows marked whatever_code
    // are read regardless.
    if (row.condition == ReadingCondition::if_code_zero && lib.last_error.code() != kErrorNone)
        return;
    std::string_view response = response_text(lib.response);
    if (row.reading == Reading::whole_response) {
        // A response of kErrorTextSize bytes or more leaves the old text; the strict comparison
        // keeps room for the terminator.
        if (response.size() < kErrorTextSize) lib.last_error.set_text(lib.response);
        return;
    }
    StatusLayout layout = row.reading == Reading::four_fields ? StatusLayout::four_fields
                                                            : StatusLayout::three_fields;
    StatusFields fields = read_status_fields(response, layout, row.code_capacity);
    // EnviarDadosVenda writes even a partial set of fields; the other rows read here leave the
    // text alone unless every field was read.
    if (row.success == ReadingSuccess::always || complete(fields, layout))
        write_status_text(lib.last_error, fields);
}

// The row's marker ("7000", "15000") anywhere in the response, then the field
// after the row's n-th "|".
void decode_marked_payload(CommandContext& lib, const PayloadRow& row) {
    std::string_view response = response_text(lib.response);
    if (response.find(row.marker) == std::string_view::npos) return;
    size_t at = nth_separator(response.data(), response.size(), row.separator);
    if (at == std::string::npos) return;
    // The separator itself is at position at, so the field starts one behind it. With separator 5,
    // "1|15000|m|a|b|QUI=|x" yields QUI=, decoded to AB. The count goes to the extent so that the
    // next clear covers these bytes.
    lib.base64_written.wrote(decode_base64(payload_field(lib.response + at + 1),
                                           lib.base64_result, kBase64ResultSize));
}

// The stored reply of the last sale (06000) or cancellation (07000): its
// document is field 7, after the sixth "|".  Only those two codes, exactly, in
// field 2: a reply of another command carries no document there.
void decode_stored_document(CommandContext& lib) {
    std::string_view response = response_text(lib.response);
    size_t first = response.find('|');
    if (first == std::string_view::npos) return;
    std::string_view code = response.substr(first + 1, 6);
    if (code != "06000|" && code != "07000|") return;
    size_t at = nth_separator(response.data(), response.size(), 6);
    if (at == std::string::npos) return;
    lib.base64_written.wrote(decode_base64(payload_field(lib.response + at + 1),
                                           lib.base64_result, kBase64ResultSize));
}

// The failure form of the engine, for a request that was never sent.
void refuse(CommandContext& lib, int32_t session, const std::string& message) {
    ResponseWriter(lib.response_area(), session, lib.last_error, lib.log)
        .fail(Outcome::refused, message.c_str());
}

}  // namespace

char* run_command(CommandContext& lib, CommandId id, int32_t session, const Arguments& arguments) {
    const CommandRow& command = command_row(id);

    if (command.parameters.layout == ParameterLayout::sale_block) {
        // The document is logged as given and as sent; the XML itself is no secret.
        // The copy keeps its storage for the next sale.
        std::string& document = lib.sale_document;
        document.assign(arguments[1].text ? arguments[1].text : "");
        lib.log.write(document.c_str());
        strip_root_tag_attributes(document);
        SaleRequest sale = build_sale_request(lib.zlib, command.wire_name, session,
                                              arguments[0].text, document, lib.sale_block);
        lib.log.write(document.c_str());
        if (!sale.refusal.empty())
            refuse(lib, session, sale.refusal);
        else
            lib.engine.ExchangeCommand(command.wire_name, session,
                                       RequestParameters::binary(sale.block, sale.length),
                                       lib.response_area(), command.time_limit_ms,
                                       sale.display.c_str());
    } else if (command.parameters.layout == ParameterLayout::joined) {
        ParameterText parameters = build_parameter_text(command.parameters, arguments);
        const int32_t* looked_up = nullptr;
        for (size_t i = 0; i < command.parameters.field_count; ++i)
            if (command.parameters.fields[i].looked_up_session) looked_up = &arguments[i].number;
        // The stored reply of the last sale or cancellation carries that command's session.
        const bool last_fiscal_session = command.payload.payload == Payload::stored_document;
        lib.engine.ExchangeCommand(command.wire_name, session,
                                   RequestParameters::text(parameters.text.c_str()),
                                   lib.response_area(), command.time_limit_ms,
                                   parameters.display.c_str(), looked_up, last_fiscal_session);
    } else {
        lib.engine.ExchangeCommand(command.wire_name, session, RequestParameters::none(),
                                   lib.response_area(), command.time_limit_ms);
    }

    // Cleared whatever the outcome: a failed payload command leaves no old document.
    if (command.payload.payload != Payload::none) lib.base64_written.clear(lib.base64_result);
    read_status(lib, command.reading);

    switch (command.payload.payload) {
        case Payload::marked: decode_marked_payload(lib, command.payload); break;
        case Payload::stored_document: decode_stored_document(lib); break;
        case Payload::sale:
            if (!finish_sale_reply(SaleReplyAreas{lib.response_area(), lib.base64_area(),
                                                  lib.sale_text},
                                   lib.zlib, lib.log))
                return lib.response;  // an empty response is returned without a log entry
            break;
        case Payload::none: break;
    }
    lib.log.write(lib.response);
    return lib.response;
}

}  // namespace torvex
