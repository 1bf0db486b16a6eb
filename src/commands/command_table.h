// SPDX-License-Identifier: MIT
// The sixteen SAT commands as data: what each one sends, how long it waits for
// the device and what it reads of the reply.  One common function
// (command_runner.h) carries every row of the table.  The exports, the client
// (tools/cli) and its tests read the rows; nothing about a command is stated twice.
// The client compiles this header on its own (the torvex_command_table target),
// so it includes standard headers only.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace torvex {

enum class CommandId : uint8_t {
    AssociarAssinatura,
    AtivarSAT,
    AtualizarSoftwareSAT,
    BloquearSAT,
    CancelarUltimaVenda,
    ComunicarCertificadoICPBRASIL,
    ConfigurarInterfaceDeRede,
    ConsultarNumeroSessao,
    ConsultarSAT,
    ConsultarStatusOperacional,
    DesbloquearSAT,
    EnviarDadosVenda,
    ExtrairLogs,
    TesteFimAFim,
    TrocarCodigoDeAtivacao,
    ConsultarUltimaSessaoFiscal,  // the sixteenth, added later: after the first fifteen
};
constexpr size_t kCommandCount = 16;

// How the parameters after the session number travel.
enum class ParameterLayout : uint8_t {
    none,        // no parameter text at all: the request ends with the wire name
    joined,      // the fields joined with "|"
    sale_block,  // the binary block of EnviarDadosVenda (sale.h)
};

enum class FieldKind : uint8_t { text, number };

// One parameter field.  A number is written in decimal with at least `width`
// digits, zero-padded, the sign inside the width ("%0*d").  A secret field shows
// as a fixed mask in log entries and debugger output.  A looked-up session is a
// number whose stored reply the device answers with, so a reply carrying that
// session number answers this request too.
struct ParameterField {
    FieldKind kind = FieldKind::text;
    uint8_t width = 1;
    bool secret = false;
    bool looked_up_session = false;
};

enum class Reading : uint8_t {
    none,            // the record stays as the engine left it
    whole_response,  // ConsultarSAT: the whole response, when it fits, if the code is 0
    three_fields,
    four_fields,
};

enum class ReadingCondition : uint8_t {
    if_code_zero,   // only when the last-error code is 0 after the exchange
    whatever_code,  // in every case, so a 9999 failure form is read like a reply
};

// What a successful reading needs before the last-error text is written.
enum class ReadingSuccess : uint8_t {
    all_fields,  // every field of the layout was read
    always,      // EnviarDadosVenda: written in every case with what was read
};

// The document a reply carries in Base64, decoded into the Base64 result buffer.
enum class Payload : uint8_t {
    none,
    marked,  // the marker anywhere in the response: the field after the n-th "|"
    sale,    // the decompressed part of the sale reply (sale.h)
    // The stored reply of the last sale or cancellation: field 7, when field 2
    // is 06000 or 07000 and there are at least seven fields.
    stored_document,
};

constexpr size_t kMaxParameterFields = 4;

// What follows the session number in the request.
struct ParameterRow {
    ParameterLayout layout = ParameterLayout::none;
    uint8_t field_count = 0;
    std::array<ParameterField, kMaxParameterFields> fields{};
};

// How the reply is read into the last-error record.
struct ReadingRow {
    Reading reading = Reading::none;
    ReadingCondition condition = ReadingCondition::if_code_zero;
    ReadingSuccess success = ReadingSuccess::all_fields;
    uint16_t code_capacity = 0;  // status code field, terminator included

    // Read whatever the code after the exchange.
    constexpr ReadingRow whatever_code() const {
        ReadingRow r = *this;
        r.condition = ReadingCondition::whatever_code;
        return r;
    }
    // The text written with whatever fields were read.
    constexpr ReadingRow written_always() const {
        ReadingRow r = *this;
        r.success = ReadingSuccess::always;
        return r;
    }
};

// The document the reply carries.
struct PayloadRow {
    Payload payload = Payload::none;
    const char* marker = nullptr;  // Payload::marked: the text that says it is there
    uint8_t separator = 0;         // Payload::marked: the document follows the n-th "|"
};

// One command: its name on the wire, how long it waits for the device, its
// parameters, its reading and its payload.
struct CommandRow {
    const char* wire_name;
    int32_t time_limit_ms;
    ParameterRow parameters;
    ReadingRow reading;
    PayloadRow payload;
};

// Rows are built by name, one group of fields at a time.
namespace rows {

constexpr ParameterField kCode{FieldKind::text, 1, true};
constexpr ParameterField kText{FieldKind::text, 1, false};
constexpr ParameterField kNumber{FieldKind::number, 1, false};
constexpr ParameterField number_of_width(uint8_t width) {
    return {FieldKind::number, width, false};
}
constexpr ParameterField kLookedUpSession{FieldKind::number, 6, false, true};

constexpr ParameterRow no_parameters() { return {}; }
constexpr ParameterRow joined(ParameterField a) {
    return {ParameterLayout::joined, 1, {{a}}};
}
constexpr ParameterRow joined(ParameterField a, ParameterField b) {
    return {ParameterLayout::joined, 2, {{a, b}}};
}
constexpr ParameterRow joined(ParameterField a, ParameterField b, ParameterField c) {
    return {ParameterLayout::joined, 3, {{a, b, c}}};
}
constexpr ParameterRow joined(ParameterField a, ParameterField b, ParameterField c,
                              ParameterField d) {
    return {ParameterLayout::joined, 4, {{a, b, c, d}}};
}
// The activation code and the document, sent as the sale's binary block.
constexpr ParameterRow sale_block() { return {ParameterLayout::sale_block, 2, {{kCode, kText}}}; }

constexpr ReadingRow no_reading() { return {}; }
constexpr ReadingRow whole_response() { return {Reading::whole_response}; }
constexpr ReadingRow three_fields(uint16_t code_capacity) {
    return {Reading::three_fields, ReadingCondition::if_code_zero, ReadingSuccess::all_fields,
            code_capacity};
}
constexpr ReadingRow four_fields(uint16_t code_capacity) {
    return {Reading::four_fields, ReadingCondition::if_code_zero, ReadingSuccess::all_fields,
            code_capacity};
}

constexpr PayloadRow no_payload() { return {}; }
constexpr PayloadRow marked_payload(const char* marker, uint8_t separator) {
    return {Payload::marked, marker, separator};
}
constexpr PayloadRow sale_payload() { return {Payload::sale}; }
constexpr PayloadRow stored_document_payload() { return {Payload::stored_document}; }

constexpr CommandRow command(const char* wire_name, int32_t time_limit_ms, ParameterRow parameters,
                             ReadingRow reading, PayloadRow payload = no_payload()) {
    return {wire_name, time_limit_ms, parameters, reading, payload};
}

}  // namespace rows

// In CommandId order.  The device's wire form of ConsultarUltimaSessaoFiscal is
// taken to follow the others': its name, then the activation code.
constexpr CommandRow kCommandTable[kCommandCount] = {
    rows::command("AssociarAssinatura", 900000,
                  rows::joined(rows::kCode, rows::kText, rows::kText), rows::three_fields(28)),
    rows::command("AtivarSAT", 300000,
                  rows::joined(rows::kNumber, rows::kCode, rows::kText, rows::number_of_width(2)),
                  rows::three_fields(28)),
    rows::command("AtualizarSoftwareSAT", 1800000, rows::joined(rows::kCode),
                  rows::three_fields(28)),
    rows::command("BloquearSAT", 300000, rows::joined(rows::kCode), rows::three_fields(280)),
    rows::command("CancelarUltimaVenda", 10000,
                  rows::joined(rows::kCode, rows::kText, rows::kText),
                  rows::four_fields(280).whatever_code(), rows::marked_payload("7000", 6)),
    rows::command("ComunicarCertificadoICPBRASIL", 300000, rows::joined(rows::kCode, rows::kText),
                  rows::three_fields(280)),
    rows::command("ConfigurarInterfaceDeRede", 20000, rows::joined(rows::kCode, rows::kText),
                  rows::three_fields(280)),
    rows::command("ConsultarNumeroSessao", 20000,
                  rows::joined(rows::kCode, rows::kLookedUpSession), rows::no_reading()),
    rows::command("ConsultarSAT", 2000, rows::no_parameters(), rows::whole_response()),
    rows::command("ConsultarStatusOperacional", 2000, rows::joined(rows::kCode),
                  rows::no_reading()),
    rows::command("DesbloquearSAT", 20000, rows::joined(rows::kCode), rows::three_fields(280)),
    rows::command("EnviarDadosVenda", 8000, rows::sale_block(),
                  rows::four_fields(28).whatever_code().written_always(), rows::sale_payload()),
    rows::command("ExtrairLogs", 20000, rows::joined(rows::kCode),
                  rows::three_fields(280).whatever_code(), rows::marked_payload("15000", 5)),
    rows::command("TesteFimAFim", 20000, rows::joined(rows::kCode, rows::kText),
                  rows::three_fields(28)),
    rows::command("TrocarCodigoDeAtivacaoSAT", 120000,
                  rows::joined(rows::kCode, rows::kNumber, rows::kCode, rows::kCode),
                  rows::three_fields(28)),
    rows::command("ConsultarUltimaSessaoFiscal", 20000, rows::joined(rows::kCode),
                  rows::no_reading(), rows::stored_document_payload()),
};

constexpr const CommandRow& command_row(CommandId id) {
    return kCommandTable[static_cast<size_t>(id)];
}


// One argument as an export receives it.  Text arguments may be null; they
// count as empty texts.
struct Argument {
    const char* text = nullptr;
    int32_t number = 0;
};
inline Argument text_argument(const char* text) { return {text, 0}; }
inline Argument number_argument(int32_t number) { return {nullptr, number}; }

using Arguments = std::array<Argument, kMaxParameterFields>;

// What log entries and debugger output show in place of a secret.  Fixed, so it
// tells nothing of the secret's length either.
extern const char kSecretMask[];  // "********"

// The parameter text of a joined layout, and the same text with secrets masked.
struct ParameterText {
    std::string text;
    std::string display;
};
ParameterText build_parameter_text(const ParameterRow& parameters, const Arguments& arguments);

}  // namespace torvex
