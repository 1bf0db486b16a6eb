// SPDX-License-Identifier: MIT
// GetPortaSAT and GetMapaPortasSAT: every candidate port (usb_discovery.h) is
// selected, opened and asked for the device's status; the serial number in the
// reply says which SAT answers there.  GetPortaSAT leaves the matching port
// selected, or the selection as it found it when none matches; GetMapaPortasSAT
// leaves the last candidate tried selected.  They run under the library lock
// that their exports hold.
#pragma once

#include <cstddef>
#include <cstdint>

#include "commands/command_context.h"

namespace torvex {

// The map block of GetMapaPortasSAT: the entries and their terminator.
constexpr size_t kPortMapSize = 1024;
// The entry and exit lines are composed in 128 bytes; with a process id of up
// to 10 digits a serial number argument of up to 91 characters fits.
constexpr size_t kProbeLineSize = 128;
constexpr size_t kMaxSerialArgument = 91;

// The sixth "|"-separated field of a reply whose status code (the second field,
// read as a leading decimal number, 0 when there is none) is a multiple of 1000;
// null otherwise or when the reply runs out of separators first.  Every "|" that
// ends a field read is overwritten with a terminator, and the result points into
// the reply.
char* ExtractSerialNumber(char* reply);

// The probing exports' bodies.  Results are caller blocks (GlobalFree on
// Windows, free elsewhere), or null.
char* get_porta_sat(CommandContext& lib, const char* serial_number, int32_t session,
                    const char* activation_code);
char* get_mapa_portas_sat(CommandContext& lib, const char* activation_code);

}  // namespace torvex
