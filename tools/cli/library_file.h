// SPDX-License-Identifier: MIT
// What a library file is built for, read from its header: the Machine field of
// a Windows DLL's PE header, the class of an ELF shared object.  The client can
// load only a library of its own width.
#pragma once

#include <string>

namespace torvex::cli {

// 32 or 64; 0 when the bytes are neither a PE nor an ELF file of a known kind.
int library_width(const std::string& header);
// The width of the file at path, from its first 4 KB; 0 when unreadable.
int library_file_width(const std::string& path);
// The client's own width.
constexpr int client_width() { return static_cast<int>(sizeof(void*) * 8); }

// "torvex.dll is a 64-bit library and this torvex-cli.exe is 32-bit: take the
// DLL from the win32 zip"; empty when the widths agree or are unknown.
std::string width_mismatch(const std::string& path);

}  // namespace torvex::cli
