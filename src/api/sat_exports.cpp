// SPDX-License-Identifier: MIT
// The sixteen SAT functions: each hands its arguments, in their order of
// declaration, to the command of the table that bears its name; the compiler
// checks them against the row's fields.
#include "api/torvex_exports.h"

#include <cstddef>
#include <type_traits>

#include "commands/command_runner.h"
#include "api/export_guard.h"

using torvex::Arguments;
using torvex::CommandId;
using torvex::FieldKind;
using torvex::Library;

namespace {

// Turns each flat C export into one call of the command runner. An export names its CommandId and
// passes its arguments to run, which checks their count and kinds at compile time, packs them
// through the argument overloads into an Arguments array and hands them to run_guarded. That
// enters the library through guarded, runs the command and returns the response buffer inside the
// Library instance, which the commands share. Base64ToAscii stands apart: it sends nothing and
// returns what an earlier command decoded.
torvex::Argument argument(const char* text) { return torvex::text_argument(text); }
torvex::Argument argument(int number) { return torvex::number_argument(number); }

template <class T>
constexpr FieldKind kind_of() {
    return std::is_same<T, int>::value ? FieldKind::number : FieldKind::text;
}

// Whether an export's parameters after the session are the row's fields, in order.
template <class... A>
constexpr bool takes_the_row_fields(CommandId id) {
    const torvex::ParameterRow& row = torvex::command_row(id).parameters;
    // The extra text entry keeps the array from having zero length for ConsultarSAT, which has no
    // parameters; the loop below stops at sizeof...(A) and never compares it.
    const FieldKind kinds[] = {kind_of<A>()..., FieldKind::text};
    // Tested first, since a row has default fields behind its count, and their kind is text, which
    // the loop would accept as a match.
    if (row.field_count != sizeof...(A)) return false;
    for (size_t i = 0; i < sizeof...(A); ++i)
        if (row.fields[i].kind != kinds[i]) return false;
    return true;
}

char* run_guarded(CommandId id, int session, const Arguments& arguments) {
    return torvex::guarded<char*>(nullptr, [&](Library& lib) {
        // Caught inside the lambda, where lib and session are still at hand to build a reply in
        // the same response area the command uses.
        try {
            return torvex::run_command(lib, id, session, arguments);
        } catch (...) {
            // The command failed inside the library (out of memory, say): the caller
            // still gets a response text it can read, never a null pointer.
            torvex::ResponseWriter(lib.response_area(), session, lib.last_error, lib.log)
                .fail(torvex::Outcome::internal_error,
                      "Erro interno da biblioteca: o comando n\xE3o foi conclu\xED" "do");
            return lib.response;
        }
    });
}

// The export's arguments after the session, checked against the row at compile time.
template <CommandId id, class... A>
char* run(int session, A... arguments) {
    // Only count and kinds are compared. Two text parameters passed in swapped order would still
    // compile, so their order rests on each wrapper below.
    static_assert(takes_the_row_fields<A...>(id), "the export's parameters are the row's fields");
    // Slots the export does not fill keep a null text and the number 0; AtivarSAT fills all four,
    // ConsultarSAT none.
    return run_guarded(id, session, Arguments{{argument(arguments)...}});
}

}  // namespace

extern "C" {

TORVEX_EXPORT char* TORVEX_API AssociarAssinatura(int session, const char* activation_code,
                                                  const char* cnpj_values,
                                                  const char* signature) {
    return run<CommandId::AssociarAssinatura>(session, activation_code, cnpj_values, signature);
}

// The state code has width 2 in the row, so state_code 5 travels as 05, while sub_command 1 stays
// 1.
TORVEX_EXPORT char* TORVEX_API AtivarSAT(int session, int sub_command, const char* activation_code,
                                         const char* cnpj, int state_code) {
    return run<CommandId::AtivarSAT>(session, sub_command, activation_code, cnpj, state_code);
}

TORVEX_EXPORT char* TORVEX_API AtualizarSoftwareSAT(int session, const char* activation_code) {
    return run<CommandId::AtualizarSoftwareSAT>(session, activation_code);
}

TORVEX_EXPORT char* TORVEX_API BloquearSAT(int session, const char* activation_code) {
    return run<CommandId::BloquearSAT>(session, activation_code);
}

TORVEX_EXPORT char* TORVEX_API CancelarUltimaVenda(int session, const char* activation_code,
                                                   const char* access_key,
                                                   const char* cancellation_xml) {
    return run<CommandId::CancelarUltimaVenda>(session, activation_code, access_key,
                                               cancellation_xml);
}

TORVEX_EXPORT char* TORVEX_API ComunicarCertificadoICPBRASIL(int session,
                                                             const char* activation_code,
                                                             const char* certificate) {
    return run<CommandId::ComunicarCertificadoICPBRASIL>(session, activation_code, certificate);
}

TORVEX_EXPORT char* TORVEX_API ConfigurarInterfaceDeRede(int session, const char* activation_code,
                                                         const char* network_xml) {
    return run<CommandId::ConfigurarInterfaceDeRede>(session, activation_code, network_xml);
}

// The looked-up session travels with at least six digits, 1234 as 001234, and run_command also
// passes it to the engine beside the command's own session.
TORVEX_EXPORT char* TORVEX_API ConsultarNumeroSessao(int session, const char* activation_code,
                                                     int session_to_look_up) {
    return run<CommandId::ConsultarNumeroSessao>(session, activation_code, session_to_look_up);
}

TORVEX_EXPORT char* TORVEX_API ConsultarUltimaSessaoFiscal(int session,
                                                           const char* activation_code) {
    return run<CommandId::ConsultarUltimaSessaoFiscal>(session, activation_code);
}

TORVEX_EXPORT char* TORVEX_API ConsultarSAT(int session) {
    return run<CommandId::ConsultarSAT>(session);
}

TORVEX_EXPORT char* TORVEX_API ConsultarStatusOperacional(int session,
                                                          const char* activation_code) {
    return run<CommandId::ConsultarStatusOperacional>(session, activation_code);
}

TORVEX_EXPORT char* TORVEX_API DesbloquearSAT(int session, const char* activation_code) {
    return run<CommandId::DesbloquearSAT>(session, activation_code);
}

TORVEX_EXPORT char* TORVEX_API EnviarDadosVenda(int session, const char* activation_code,
                                                const char* sale_xml) {
    return run<CommandId::EnviarDadosVenda>(session, activation_code, sale_xml);
}

TORVEX_EXPORT char* TORVEX_API ExtrairLogs(int session, const char* activation_code) {
    return run<CommandId::ExtrairLogs>(session, activation_code);
}

// Takes the same arguments as EnviarDadosVenda, but its row is joined: the XML goes out as plain
// text after the code, without the root tag step or the binary block.
TORVEX_EXPORT char* TORVEX_API TesteFimAFim(int session, const char* activation_code,
                                            const char* sale_xml) {
    return run<CommandId::TesteFimAFim>(session, activation_code, sale_xml);
}

// The wire name in the row is TrocarCodigoDeAtivacaoSAT, longer than the export's name.
TORVEX_EXPORT char* TORVEX_API TrocarCodigoDeAtivacao(int session, const char* activation_code,
                                                      int option, const char* new_code,
                                                      const char* new_code_confirmation) {
    return run<CommandId::TrocarCodigoDeAtivacao>(session, activation_code, option, new_code,
                                                  new_code_confirmation);
}

// The pointer leads into the library's own buffer, so the caller must not free it. A later
// CancelarUltimaVenda, EnviarDadosVenda or ExtrairLogs clears the text, even when its exchange
// fails.
TORVEX_EXPORT char* TORVEX_API Base64ToAscii(void) {
    return torvex::guarded<char*>(nullptr, [](Library& lib) { return lib.base64_result; });
}

}  // extern "C"
