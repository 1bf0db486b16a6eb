// SPDX-License-Identifier: MIT
// Which port the library would use for a caller that calls nothing but the SAT
// functions, and why: the port chosen with AbreSerialSAT (--port), else the one
// TORVEX_PORTA names, else the PortaSAT line of sattavio.ini, else the one its
// discovery finds on the USB bus.  Read from the same sources, the same way.
#pragma once

#include <optional>
#include <string>

namespace torvex::cli {

enum class PortSource { kChosen, kEnvironment, kConfiguration, kDiscovery };

struct PortChoice {
    PortSource source = PortSource::kDiscovery;
    std::string name;  // "COM5", "/dev/ttyACM0", "\\.\pipe\sat"; empty for discovery
};

// chosen: --port N; environment: TORVEX_PORTA (blanks around it dropped; null
// or blank: not set);
// configuration: the first bytes of sattavio.ini as the library reads them.
PortChoice choose_port(std::optional<int> chosen, const char* environment,
                       const std::string& configuration);

// The PortaSAT value of a sattavio.ini text: the key at the start of a line
// (blanks before it allowed), "=", the value up to the line end, blanks around
// it dropped; lines whose first non-blank character is ";" or "#" are comments;
// the first such line counts.  Empty when there is none.
std::string configured_port(const std::string& configuration);

// sattavio.ini as the library reads it: from the current folder, its first
// 1,024 bytes; empty when there is none.
std::string configuration_text();

// "chosen with --port", "configured by TORVEX_PORTA", ...
const char* source_text(PortSource source);

}  // namespace torvex::cli

namespace torvex::cli {

struct Response;

// Said when the library answered with the port failure and no port was chosen
// or configured, so that its discovery found no SAT to open.
extern const char kNoPortHint[];

// Whether a response is the library's port failure ("Erro ao tentar abrir a
// porta de comunicacao!!").
bool is_port_failure(const Response& response);

}  // namespace torvex::cli
