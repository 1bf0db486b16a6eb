// The fifteen SAT functions.
#include "torvex_exports.h"

#include <cstring>

#include "support/export_guard.h"

using torvex::Library;

namespace {

// Answers with the fixed port failure text. The whole buffer is zeroed first, so nothing of a
// longer earlier reply remains behind it.
char* port_failure(Library& lib) {
    std::memset(lib.response, 0, sizeof lib.response);
    std::strcpy(lib.response, torvex::kPortFailureResponse);
    return lib.response;
}

// Runs one exchange under the library guard, then updates the last error text, then logs. The
// result is the library's own response buffer, not a copy: the caller must not free it, and a
// later call on the library can overwrite it.
char* run(int session, const char* wire_name, const char* parameters, int time_limit_ms,
          bool copy_whole_response) {
    return torvex::guarded<char*>(nullptr, [&](Library& lib) {
        lib.engine.exchange(wire_name, session, parameters, lib.response, time_limit_ms, -1);
        // The reply becomes the last error text only when no error code is set and it fits with
        // its terminator. A longer reply is not cut; the text is then left as it was.
        if (copy_whole_response && lib.last_error.code() == 0 &&
            std::strlen(lib.response) < torvex::kErrorTextSize)
            lib.last_error.set_text(lib.response);
        lib.log.write(lib.response);
        return lib.response;
    });
}

// Accepts whatever arguments an export has and reads none of them: no exchange takes place, and
// the answer is the port failure text.
template <typename... Ignored>
char* not_yet(Ignored...) {
    return torvex::guarded<char*>(nullptr, [](Library& lib) { return port_failure(lib); });
}

}  // namespace

extern "C" {

// Has no parameters to send, hence the null; the time limit is 2 seconds.
TORVEX_EXPORT char* TORVEX_API ConsultarSAT(int session) {
    return run(session, "ConsultarSAT", nullptr, 2000, true);
}

TORVEX_EXPORT char* TORVEX_API ConsultarStatusOperacional(int session, const char* code) {
    // A null code is sent as an empty string, so the exchange gets a string in either case. The
    // reply is not copied to the last error text.
    return run(session, "ConsultarStatusOperacional", code ? code : "", 2000, false);
}

TORVEX_EXPORT char* TORVEX_API AtivarSAT(int s, int a, const char* b, const char* c, int d) {
    return not_yet(s, a, b, c, d);
}
TORVEX_EXPORT char* TORVEX_API ComunicarCertificadoICPBRASIL(int s, const char* a, const char* b) {
    return not_yet(s, a, b);
}
TORVEX_EXPORT char* TORVEX_API EnviarDadosVenda(int s, const char* a, const char* b) {
    return not_yet(s, a, b);
}
TORVEX_EXPORT char* TORVEX_API CancelarUltimaVenda(int s, const char* a, const char* b,
                                                   const char* c) {
    return not_yet(s, a, b, c);
}
TORVEX_EXPORT char* TORVEX_API TesteFimAFim(int s, const char* a, const char* b) {
    return not_yet(s, a, b);
}
TORVEX_EXPORT char* TORVEX_API ConsultarNumeroSessao(int s, const char* a, int b) {
    return not_yet(s, a, b);
}
TORVEX_EXPORT char* TORVEX_API ConfigurarInterfaceDeRede(int s, const char* a, const char* b) {
    return not_yet(s, a, b);
}
TORVEX_EXPORT char* TORVEX_API AssociarAssinatura(int s, const char* a, const char* b,
                                                  const char* c) {
    return not_yet(s, a, b, c);
}
TORVEX_EXPORT char* TORVEX_API AtualizarSoftwareSAT(int s, const char* a) { return not_yet(s, a); }
TORVEX_EXPORT char* TORVEX_API ExtrairLogs(int s, const char* a) { return not_yet(s, a); }
TORVEX_EXPORT char* TORVEX_API BloquearSAT(int s, const char* a) { return not_yet(s, a); }
TORVEX_EXPORT char* TORVEX_API DesbloquearSAT(int s, const char* a) { return not_yet(s, a); }
TORVEX_EXPORT char* TORVEX_API TrocarCodigoDeAtivacao(int s, const char* a, int b, const char* c,
                                                      const char* d) {
    return not_yet(s, a, b, c, d);
}

TORVEX_EXPORT char* TORVEX_API Base64ToAscii(void) {
    // Hands out the library's buffer as it stands; nothing is decoded at this point.
    return torvex::guarded<char*>(nullptr, [](Library& lib) { return lib.base64_result; });
}

}  // extern "C"
