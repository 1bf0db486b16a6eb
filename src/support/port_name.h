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
inline std::string windows_device_path(const char* port_name) {
    static const char kDevicePrefix[] = "\\\\.\\";
    if (std::strncmp(port_name, kDevicePrefix, sizeof kDevicePrefix - 1) == 0) return port_name;
    return std::string(kDevicePrefix) + port_name;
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
