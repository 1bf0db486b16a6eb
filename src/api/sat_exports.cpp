// The fifteen SAT functions: each hands its arguments, in their order of
// declaration, to the command of the table that bears its name.
#include "api/torvex_exports.h"

#include "commands/command_runner.h"
#include "api/export_guard.h"

using torvex::Arguments;
using torvex::CommandId;
using torvex::Library;
using torvex::number_argument;
using torvex::text_argument;

namespace {

char* run(CommandId id, int session, const Arguments& arguments) {
    return torvex::guarded<char*>(nullptr, [&](Library& lib) {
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

}  // namespace

extern "C" {

TORVEX_EXPORT char* TORVEX_API AssociarAssinatura(int session, const char* activation_code,
                                                  const char* cnpj_values,
                                                  const char* signature) {
    return run(CommandId::AssociarAssinatura, session,
               {text_argument(activation_code), text_argument(cnpj_values),
                text_argument(signature)});
}

TORVEX_EXPORT char* TORVEX_API AtivarSAT(int session, int sub_command, const char* activation_code,
                                         const char* cnpj, int state_code) {
    return run(CommandId::AtivarSAT, session,
               {number_argument(sub_command), text_argument(activation_code), text_argument(cnpj),
                number_argument(state_code)});
}

TORVEX_EXPORT char* TORVEX_API AtualizarSoftwareSAT(int session, const char* activation_code) {
    return run(CommandId::AtualizarSoftwareSAT, session, {text_argument(activation_code)});
}

TORVEX_EXPORT char* TORVEX_API BloquearSAT(int session, const char* activation_code) {
    return run(CommandId::BloquearSAT, session, {text_argument(activation_code)});
}

TORVEX_EXPORT char* TORVEX_API CancelarUltimaVenda(int session, const char* activation_code,
                                                   const char* access_key,
                                                   const char* cancellation_xml) {
    return run(CommandId::CancelarUltimaVenda, session,
               {text_argument(activation_code), text_argument(access_key),
                text_argument(cancellation_xml)});
}

TORVEX_EXPORT char* TORVEX_API ComunicarCertificadoICPBRASIL(int session,
                                                             const char* activation_code,
                                                             const char* certificate) {
    return run(CommandId::ComunicarCertificadoICPBRASIL, session,
               {text_argument(activation_code), text_argument(certificate)});
}

TORVEX_EXPORT char* TORVEX_API ConfigurarInterfaceDeRede(int session, const char* activation_code,
                                                         const char* network_xml) {
    return run(CommandId::ConfigurarInterfaceDeRede, session,
               {text_argument(activation_code), text_argument(network_xml)});
}

TORVEX_EXPORT char* TORVEX_API ConsultarNumeroSessao(int session, const char* activation_code,
                                                     int session_to_look_up) {
    return run(CommandId::ConsultarNumeroSessao, session,
               {text_argument(activation_code), number_argument(session_to_look_up)});
}

TORVEX_EXPORT char* TORVEX_API ConsultarSAT(int session) {
    return run(CommandId::ConsultarSAT, session, {});
}

TORVEX_EXPORT char* TORVEX_API ConsultarStatusOperacional(int session,
                                                          const char* activation_code) {
    return run(CommandId::ConsultarStatusOperacional, session, {text_argument(activation_code)});
}

TORVEX_EXPORT char* TORVEX_API DesbloquearSAT(int session, const char* activation_code) {
    return run(CommandId::DesbloquearSAT, session, {text_argument(activation_code)});
}

TORVEX_EXPORT char* TORVEX_API EnviarDadosVenda(int session, const char* activation_code,
                                                const char* sale_xml) {
    return run(CommandId::EnviarDadosVenda, session,
               {text_argument(activation_code), text_argument(sale_xml)});
}

TORVEX_EXPORT char* TORVEX_API ExtrairLogs(int session, const char* activation_code) {
    return run(CommandId::ExtrairLogs, session, {text_argument(activation_code)});
}

TORVEX_EXPORT char* TORVEX_API TesteFimAFim(int session, const char* activation_code,
                                            const char* sale_xml) {
    return run(CommandId::TesteFimAFim, session,
               {text_argument(activation_code), text_argument(sale_xml)});
}

TORVEX_EXPORT char* TORVEX_API TrocarCodigoDeAtivacao(int session, const char* activation_code,
                                                      int option, const char* new_code,
                                                      const char* new_code_confirmation) {
    return run(CommandId::TrocarCodigoDeAtivacao, session,
               {text_argument(activation_code), number_argument(option), text_argument(new_code),
                text_argument(new_code_confirmation)});
}

TORVEX_EXPORT char* TORVEX_API Base64ToAscii(void) {
    return torvex::guarded<char*>(nullptr, [](Library& lib) { return lib.base64_result; });
}

}  // extern "C"
