// SPDX-License-Identifier: MIT
// Port names and the paths they open.
//
// A name the library selects or hands out (AbreSerialSAT's "COMnnnnnn", a name
// discovery found such as "ttyACM0" or "COM12") has at most 9 characters.  A port
// named by configuration (TORVEX_PORTA, PortaSAT) is anything the system opens as
// a port, of any length: "COM8", "\\.\COM12", "\\.\pipe\NAME", "/dev/ttyUSB0".
#pragma once

#include <cstddef>
#include <cstring>
#include <string>

namespace torvex {

constexpr size_t kMaxPortNameLength = 9;

// Windows: a name already in the device namespace ("\\.\COM12", "\\.\pipe\NAME")
// is opened as it is; any other gets the prefix, so COM10 and above open too.
constexpr char kWindowsDevicePrefix[] = "\\\\.\\";  // backslash, backslash, dot, backslash

inline std::string windows_device_path(const char* port_name) {
    if (std::strncmp(port_name, kWindowsDevicePrefix, sizeof kWindowsDevicePrefix - 1) == 0)
        return port_name;
    return std::string(kWindowsDevicePrefix) + port_name;
}

// A port named by configuration as given: the blanks around it dropped (a batch
// file's "set TORVEX_PORTA=COM7 " keeps the blank); empty when it names none.
inline std::string configured_port_name(const std::string& value) {
    const char* blanks = " \t";
    const size_t first = value.find_first_not_of(blanks);
    if (first == std::string::npos) return std::string();
    return value.substr(first, value.find_last_not_of(blanks) - first + 1);
}

// POSIX: an absolute path is opened as it is ("/dev/pts/3"); any other name
// ("COM5", "ttyACM0") is looked for in dev_dir.
inline std::string posix_device_path(const char* dev_dir, const char* port_name) {
    if (port_name[0] == '/') return port_name;
    std::string path = dev_dir;
    path += '/';
    path += port_name;
    return path;
}

}  // namespace torvex
