// SPDX-License-Identifier: MIT
// The one function behind the sixteen SAT exports: parameters, exchange, status
// reading, payload decoding, log entry, the response text returned.
#pragma once

#include <cstdint>

#include "commands/command_table.h"

namespace torvex {

class CommandContext;

// Runs the command of the table named by id; returns the response
// buffer.  Arguments follow the command's parameters after the session number.
char* run_command(CommandContext& context, CommandId id, int32_t session,
                  const Arguments& arguments);

}  // namespace torvex
