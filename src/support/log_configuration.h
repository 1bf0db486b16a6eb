// SPDX-License-Identifier: MIT
// Reads the switches out of the text of sattavio.ini:
//   GeraArqLog=1 ... NomeArqLog=<file name>
//   ConfereSomaResposta=0
//   PortaSAT=<port>
// The two log keys are found by plain substring search, as they always were;
// the library's own keys are read as lines (configuration_line_value).
#pragma once

#include <cstddef>
#include <string>

namespace torvex {

constexpr size_t kConfigurationReadSize = 1024;
extern const char kConfigurationFileName[];  // "sattavio.ini"

// The log file name the text asks for, or an empty string when logging stays off.
// The text ends at its first zero byte or after length bytes.
std::string log_file_name_from_configuration(const char* text, size_t length);

// The value of key read as a line: the key at the start of a line (blanks
// before it allowed), optional blanks, "=", then the value up to the line's end.
// Blanks (spaces, tabs) around the value are dropped; a line ends at CR or LF.
// A line whose first non-blank character is ";" or "#" is a comment.  The first
// such line counts.  False, and value left alone, when no line gives the key.
// The text ends at its first zero byte or after length bytes; a UTF-8 byte
// order mark at its start is passed over.
bool configuration_line_value(const char* text, size_t length, const char* key,
                              std::string& value);

// Whether a reply whose checksum fails is refused (the default): false only when
// the ConfereSomaResposta line's value is exactly "0".  For a device that forms
// the checksum byte otherwise.
bool reply_checksum_checked(const char* text, size_t length);

}  // namespace torvex
