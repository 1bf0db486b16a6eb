// The fifteen SAT commands as data: what each one sends, how long it waits for
// the device and what it reads of the reply.  One common function
// (command_runner.h) carries every member of the table.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "commands/status_reading.h"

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
};
constexpr size_t kCommandCount = 15;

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
    cancellation,  // "7000" anywhere in the response: the field after the 6th "|"
    logs,          // "15000" anywhere in the response: the field after the 5th "|"
    sale,          // the decompressed part of the sale reply (sale.h)
};

constexpr size_t kMaxParameterFields = 4;

struct CommandSpec {
    CommandId id;
    const char* export_name;
    const char* wire_name;
    int32_t time_limit_ms;
    ParameterLayout layout;
    uint8_t field_count;
    std::array<ParameterField, kMaxParameterFields> fields;
    Reading reading;
    ReadingCondition condition;
    ReadingSuccess success;
    uint16_t code_capacity;  // status code field, terminator included
    Payload payload;
};

const CommandSpec& command_spec(CommandId id);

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
ParameterText build_parameter_text(const CommandSpec& member, const Arguments& arguments);

}  // namespace torvex
