// SPDX-License-Identifier: MIT
// Exports of the support services: the last-error record, the log file name and
// session numbers.
#include "api/torvex_exports.h"

#include "api/export_guard.h"

using torvex::Library;

extern "C" {

TORVEX_EXPORT char* TORVEX_API CodigoErro(char* record) {
    if (!record) return nullptr;
    return torvex::guarded(record, [&](Library& lib) {
        lib.last_error.copy_out(reinterpret_cast<unsigned char*>(record));
        return record;
    });
}

TORVEX_EXPORT void TORVEX_API ArquivoLog(const char* log_file_name) {
    torvex::guarded_void([&](Library& lib) {
        if (!lib.log.set_file_name(log_file_name))
            lib.log.write("ArquivoLog: nome de arquivo de log com 100 caracteres ou mais recusado");
    });
}

TORVEX_EXPORT int TORVEX_API GeraNumeroSessao(void) {
    return torvex::guarded(0, [](Library& lib) { return static_cast<int>(lib.sessions.next()); });
}

}  // extern "C"
