// SPDX-License-Identifier: MIT
// Command functions that other parts of the library call on its instance
// (the port probing sends its status query through the same command the export uses).
#pragma once

#include <cstdint>

#include "commands/command_runner.h"

namespace torvex {

// ConsultarStatusOperacional on lib: the response buffer, after the exchange, the
// (absent) status reading and the log entry, the code masked in the request's entry.
inline char* consultar_status_operacional(CommandContext& lib, int32_t session,
                                          const char* activation_code) {
    return run_command(lib, CommandId::ConsultarStatusOperacional, session,
                       {text_argument(activation_code)});
}

}  // namespace torvex
