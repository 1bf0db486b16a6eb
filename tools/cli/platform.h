// SPDX-License-Identifier: MIT
// What the client needs of the operating system: loading the library, freeing
// the blocks it hands over, the terminal and the console.  One file per platform
// (platform_posix.cpp, platform_win32.cpp).
#pragma once

#include <cstdio>
#include <string>

namespace torvex::cli::platform {

// The library beside the client's own executable, else the installed one, by
// full path.
std::string default_library_path();

// Loads the library at path (a full or relative path, never a bare name looked
// up in the system's search path); null with a message on failure.
void* open_library(const std::string& path, std::string& error);
void* find_export(void* handle, const char* name);
void close_library(void* handle);

// Releases a block from GetPortaSAT or GetMapaPortasSAT (free / GlobalFree).
void release_block(char* block);

bool is_terminal(std::FILE* stream);

// Asks on the terminal for a secret with echo off; false without a terminal.
bool read_secret(const std::string& prompt, std::string& secret);

// Makes the console show UTF-8 (Windows); the locale's codeset name ("UTF-8" on
// Windows, where the client always prints UTF-8 to its console).
void prepare_console();
std::string console_codeset();

}  // namespace torvex::cli::platform

// What the doctor looks at (doctor_posix.cpp, doctor_win32.cpp).
namespace torvex::cli::platform {

// "torvex-cli" or "torvex-cli.exe"; and where a library of the client's own
// width comes from ("the DLL from the win32 zip").
std::string client_file_name();
std::string library_for_client();

// The path the library opens for a port name, as its serial backend forms it.
std::string port_device_path(const std::string& name);

struct PortCheck {
    enum class State {
        kOpens,    // opened (and closed again) without sharing, as the library opens it
        kMissing,  // no such device
        kHeld,     // another program has it
        kDenied,   // this user may not open it
        kFailed,   // another failure of the open
    };
    State state = State::kFailed;
    std::string text;  // "opens", "is held by another program: process 4242 (sleep)", ...
};
PortCheck check_port(const std::string& path);

// Which zlib the library would load and its calling convention, in one line.
std::string zlib_finding(const std::string& library_path);

}  // namespace torvex::cli::platform

namespace torvex::cli::platform {

// Calls tick about once a second on a thread of its own until destroyed.
class Ticker {
public:
    explicit Ticker(void (*tick)(void* context), void* context);
    ~Ticker();
    Ticker(const Ticker&) = delete;
    Ticker& operator=(const Ticker&) = delete;

    struct State;

private:
    State* state_;
};

}  // namespace torvex::cli::platform
