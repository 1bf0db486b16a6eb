// SPDX-License-Identifier: MIT
// Exports that probe every candidate port with a status query.  Their results
// are blocks the caller releases (GlobalFree on Windows, free elsewhere).
#include "api/torvex_exports.h"

#include "commands/port_probing.h"
#include "api/export_guard.h"

using torvex::Library;

extern "C" {

TORVEX_EXPORT char* TORVEX_API GetPortaSAT(const char* serial_number, int session,
                                           const char* activation_code) {
    return torvex::guarded<char*>(nullptr, [&](Library& lib) {
        return torvex::get_porta_sat(lib, serial_number, session, activation_code);
    });
}

TORVEX_EXPORT char* TORVEX_API GetMapaPortasSAT(const char* activation_code) {
    return torvex::guarded<char*>(nullptr, [&](Library& lib) {
        return torvex::get_mapa_portas_sat(lib, activation_code);
    });
}

}  // extern "C"
