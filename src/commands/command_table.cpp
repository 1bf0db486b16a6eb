#include "commands/command_table.h"

#include <cstdio>
#include <cstring>

namespace torvex {

const char kSecretMask[] = "********";

namespace {

constexpr ParameterField kCode{FieldKind::text, 1, true};
constexpr ParameterField kText{FieldKind::text, 1, false};
constexpr ParameterField kNumber{FieldKind::number, 1, false};
constexpr ParameterField number_of_width(uint8_t width) { return {FieldKind::number, width, false}; }
constexpr ParameterField kLookedUpSession{FieldKind::number, 6, false, true};

constexpr ParameterLayout kNone = ParameterLayout::none;
constexpr ParameterLayout kJoined = ParameterLayout::joined;
constexpr ParameterLayout kSaleBlock = ParameterLayout::sale_block;
constexpr ReadingCondition kIfZero = ReadingCondition::if_code_zero;
constexpr ReadingCondition kAlways = ReadingCondition::whatever_code;
constexpr ReadingSuccess kAllRead = ReadingSuccess::all_fields;
constexpr ReadingSuccess kWriteAlways = ReadingSuccess::always;

// In CommandId order.
const CommandSpec kCommands[kCommandCount] = {
    {CommandId::AssociarAssinatura, "AssociarAssinatura", "AssociarAssinatura", 900000, kJoined,
     3, {kCode, kText, kText}, Reading::three_fields, kIfZero, kAllRead, 28, Payload::none},
    {CommandId::AtivarSAT, "AtivarSAT", "AtivarSAT", 300000, kJoined,
     4, {kNumber, kCode, kText, number_of_width(2)}, Reading::three_fields, kIfZero, kAllRead, 28,
     Payload::none},
    {CommandId::AtualizarSoftwareSAT, "AtualizarSoftwareSAT", "AtualizarSoftwareSAT", 1800000,
     kJoined, 1, {kCode}, Reading::three_fields, kIfZero, kAllRead, 28, Payload::none},
    {CommandId::BloquearSAT, "BloquearSAT", "BloquearSAT", 300000, kJoined,
     1, {kCode}, Reading::three_fields, kIfZero, kAllRead, 280, Payload::none},
    {CommandId::CancelarUltimaVenda, "CancelarUltimaVenda", "CancelarUltimaVenda", 10000, kJoined,
     3, {kCode, kText, kText}, Reading::four_fields, kAlways, kAllRead, 280,
     Payload::cancellation},
    {CommandId::ComunicarCertificadoICPBRASIL, "ComunicarCertificadoICPBRASIL",
     "ComunicarCertificadoICPBRASIL", 300000, kJoined,
     2, {kCode, kText}, Reading::three_fields, kIfZero, kAllRead, 280, Payload::none},
    {CommandId::ConfigurarInterfaceDeRede, "ConfigurarInterfaceDeRede",
     "ConfigurarInterfaceDeRede", 20000, kJoined,
     2, {kCode, kText}, Reading::three_fields, kIfZero, kAllRead, 280, Payload::none},
    {CommandId::ConsultarNumeroSessao, "ConsultarNumeroSessao", "ConsultarNumeroSessao", 20000,
     kJoined, 2, {kCode, kLookedUpSession}, Reading::none, kIfZero, kAllRead, 0,
     Payload::none},
    {CommandId::ConsultarSAT, "ConsultarSAT", "ConsultarSAT", 2000, kNone,
     0, {}, Reading::whole_response, kIfZero, kAllRead, 0, Payload::none},
    {CommandId::ConsultarStatusOperacional, "ConsultarStatusOperacional",
     "ConsultarStatusOperacional", 2000, kJoined,
     1, {kCode}, Reading::none, kIfZero, kAllRead, 0, Payload::none},
    {CommandId::DesbloquearSAT, "DesbloquearSAT", "DesbloquearSAT", 20000, kJoined,
     1, {kCode}, Reading::three_fields, kIfZero, kAllRead, 280, Payload::none},
    {CommandId::EnviarDadosVenda, "EnviarDadosVenda", "EnviarDadosVenda", 8000, kSaleBlock,
     2, {kCode, kText}, Reading::four_fields, kAlways, kWriteAlways, 28, Payload::sale},
    {CommandId::ExtrairLogs, "ExtrairLogs", "ExtrairLogs", 20000, kJoined,
     1, {kCode}, Reading::three_fields, kAlways, kAllRead, 280, Payload::logs},
    {CommandId::TesteFimAFim, "TesteFimAFim", "TesteFimAFim", 20000, kJoined,
     2, {kCode, kText}, Reading::three_fields, kIfZero, kAllRead, 28, Payload::none},
    {CommandId::TrocarCodigoDeAtivacao, "TrocarCodigoDeAtivacao", "TrocarCodigoDeAtivacaoSAT",
     120000, kJoined, 4, {kCode, kNumber, kCode, kCode}, Reading::three_fields, kIfZero, kAllRead,
     28, Payload::none},
};

}  // namespace

const CommandSpec& command_spec(CommandId id) { return kCommands[static_cast<size_t>(id)]; }

ParameterText build_parameter_text(const CommandSpec& member, const Arguments& arguments) {
    ParameterText out;
    size_t room = 0;
    for (size_t i = 0; i < member.field_count; ++i) {
        const char* t = arguments[i].text;
        room += 12 + (member.fields[i].kind == FieldKind::text && t ? std::strlen(t) : 0);
    }
    out.text.reserve(room);
    for (size_t i = 0; i < member.field_count; ++i) {
        const ParameterField& field = member.fields[i];
        if (i > 0) {
            out.text += '|';
            out.display += '|';
        }
        const size_t start = out.text.size();
        if (field.kind == FieldKind::text) {
            if (arguments[i].text) out.text += arguments[i].text;
        } else {
            // Any number is written whole, whatever its width.
            char digits[24];
            int n = std::snprintf(digits, sizeof digits, "%0*d", static_cast<int>(field.width),
                                  static_cast<int>(arguments[i].number));
            out.text.append(digits, n > 0 ? static_cast<size_t>(n) : 0);
        }
        if (field.secret)
            out.display += kSecretMask;
        else
            out.display.append(out.text, start, std::string::npos);
    }
    return out;
}

}  // namespace torvex
