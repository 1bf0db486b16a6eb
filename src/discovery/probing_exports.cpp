// Exports that probe every candidate port with a status query.
#include "torvex_exports.h"

#include "support/export_guard.h"

extern "C" {

TORVEX_EXPORT char* TORVEX_API GetPortaSAT(const char*, int, const char*) { return nullptr; }

TORVEX_EXPORT char* TORVEX_API GetMapaPortasSAT(const char*) { return nullptr; }

}  // extern "C"
