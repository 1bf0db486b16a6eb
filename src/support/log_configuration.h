// SPDX-License-Identifier: MIT
// Reads the log switch out of the text of sattavio.ini:
//   GeraArqLog=1 ... NomeArqLog=<file name>
// Keys are found by plain substring search, in that order; see the .cpp.
#pragma once

#include <cstddef>
#include <string>

namespace torvex {

constexpr size_t kConfigurationReadSize = 1024;
extern const char kConfigurationFileName[];  // "sattavio.ini"

// The log file name the text asks for, or an empty string when logging stays off.
// The text ends at its first zero byte or after length bytes.
std::string log_file_name_from_configuration(const char* text, size_t length);

}  // namespace torvex
