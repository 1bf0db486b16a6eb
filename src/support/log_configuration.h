// SPDX-License-Identifier: MIT
// Reads the switches out of the text of sattavio.ini:
//   GeraArqLog=1 ... NomeArqLog=<file name>
//   ConfereSomaResposta=0
// Keys are found by plain substring search; see the .cpp.
#pragma once

#include <cstddef>
#include <string>

namespace torvex {

constexpr size_t kConfigurationReadSize = 1024;
extern const char kConfigurationFileName[];  // "sattavio.ini"

// The log file name the text asks for, or an empty string when logging stays off.
// The text ends at its first zero byte or after length bytes.
std::string log_file_name_from_configuration(const char* text, size_t length);

// Whether a reply whose checksum fails is refused (the default): false only when
// the first character of the ConfereSomaResposta value is "0", found the way the
// GeraArqLog value is.  For a device that forms the checksum byte otherwise.
bool reply_checksum_checked(const char* text, size_t length);

}  // namespace torvex
