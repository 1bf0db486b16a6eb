// SPDX-License-Identifier: MIT
// Exports of the device link: choosing and closing the port.
#include "api/torvex_exports.h"

#include "api/export_guard.h"

using torvex::Library;

extern "C" {

TORVEX_EXPORT int TORVEX_API AbreSerialSAT(int port_number, int, int, int, int) {
    // A number whose "COM<n>" would not fit the port name keeps the old selection.
    return torvex::guarded(0, [&](Library& lib) {
        lib.link.select_port_number(port_number);
        return 0;
    });
}

TORVEX_EXPORT int TORVEX_API CloseSerial(void) {
    return torvex::guarded(0, [](Library& lib) { return lib.link.close() ? 1 : 0; });
}

// The commands' time limits are fixed; the wish is accepted and ignored.
TORVEX_EXPORT void TORVEX_API ConfiguraTimeout(int) {}

}  // extern "C"
