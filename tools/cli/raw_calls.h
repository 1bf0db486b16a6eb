// SPDX-License-Identifier: MIT
// The developer's mode: the library's exports called one to one, as a sequence
// on the command line or a script, each response and last-error record shown.
#pragma once

#include "arguments.h"
#include "exchange.h"

namespace torvex::cli {

// ArquivoLog and AbreSerialSAT, as --log and --port ask, before any command; the
// result of AbreSerialSAT (0 without --port).
int apply_start_options(const Device& device, const Options& options);

// Whether the loaded library has the export; when not, says so on standard error.
bool library_has(const Device& device, const CommandEntry& entry);

// Runs the commands in turn (after ArquivoLog and AbreSerialSAT when the options
// ask for them); the exit status is the worst outcome of the SAT commands run,
// or kExitNoLibrary, before any call, when the library lacks one of the exports.
int run_raw_calls(const Invocation& invocation, const Device& device, Charset charset, bool json);

}  // namespace torvex::cli
