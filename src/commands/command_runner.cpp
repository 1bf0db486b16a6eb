#include "commands/command_runner.h"

#include <cstdio>
#include <cstring>

#include "commands/base64_decoder.h"
#include "commands/sale.h"
#include "commands/status_reading.h"
#include "commands/command_context.h"

namespace torvex {

namespace {

std::string_view response_text(const char* response) {
    return std::string_view(response, strnlen(response, kResponseBufferSize));
}

void read_status(CommandContext& lib, const CommandSpec& member) {
    if (member.reading == Reading::none) return;
    if (member.condition == ReadingCondition::if_code_zero && lib.last_error.code() != kErrorNone)
        return;
    std::string_view response = response_text(lib.response);
    if (member.reading == Reading::whole_response) {
        if (response.size() < kErrorTextSize) lib.last_error.set_text(lib.response);
        return;
    }
    StatusLayout layout = member.reading == Reading::four_fields ? StatusLayout::four_fields
                                                               : StatusLayout::three_fields;
    StatusFields fields = read_status_fields(response, layout, member.code_capacity);
    if (member.success == ReadingSuccess::always || complete(fields, layout))
        write_status_text(lib.last_error, fields);
}

// "7000" or "15000" anywhere in the response, then the field after the n-th "|".
void decode_marked_payload(CommandContext& lib, const char* marker, int separator) {
    std::string_view response = response_text(lib.response);
    if (response.find(marker) == std::string_view::npos) return;
    size_t at = nth_separator(response.data(), response.size(), separator);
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
    const CommandSpec& member = command_spec(id);

    if (member.layout == ParameterLayout::sale_block) {
        // The document is logged as given and as sent; the XML itself is no secret.
        // The copy keeps its storage for the next sale.
        std::string& document = lib.sale_document;
        document.assign(arguments[1].text ? arguments[1].text : "");
        lib.log.write(document.c_str());
        strip_root_tag_attributes(document);
        SaleRequest sale = build_sale_request(lib.zlib, member.wire_name, session,
                                              arguments[0].text, document, lib.sale_block);
        lib.log.write(document.c_str());
        if (!sale.refusal.empty())
            refuse(lib, session, sale.refusal);
        else
            lib.engine.ExchangeCommand(member.wire_name, session,
                                       RequestParameters::binary(sale.block, sale.length),
                                       lib.response_area(), member.time_limit_ms,
                                       sale.display.c_str());
    } else if (member.layout == ParameterLayout::joined) {
        ParameterText parameters = build_parameter_text(member, arguments);
        const int32_t* looked_up = nullptr;
        for (size_t i = 0; i < member.field_count; ++i)
            if (member.fields[i].looked_up_session) looked_up = &arguments[i].number;
        lib.engine.ExchangeCommand(member.wire_name, session,
                                   RequestParameters::text(parameters.text.c_str()),
                                   lib.response_area(), member.time_limit_ms,
                                   parameters.display.c_str(), looked_up);
    } else {
        lib.engine.ExchangeCommand(member.wire_name, session, RequestParameters::none(),
                                   lib.response_area(), member.time_limit_ms);
    }

    // Cleared whatever the outcome: a failed payload command leaves no old document.
    if (member.payload != Payload::none) lib.base64_written.clear(lib.base64_result);
    read_status(lib, member);

    switch (member.payload) {
        case Payload::cancellation: decode_marked_payload(lib, "7000", 6); break;
        case Payload::logs: decode_marked_payload(lib, "15000", 5); break;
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
