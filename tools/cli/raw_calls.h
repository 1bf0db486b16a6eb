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

// Runs the commands in turn (after ArquivoLog and AbreSerialSAT when the options
// ask for them); the exit status is the worst outcome of the SAT commands run.
int run_raw_calls(const Invocation& invocation, const Device& device, Charset charset, bool json);

}  // namespace torvex::cli
