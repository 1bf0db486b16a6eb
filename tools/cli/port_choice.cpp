// SPDX-License-Identifier: MIT
#include "port_choice.h"

#include <fstream>

#include "support/log_configuration.h"

namespace torvex::cli {

namespace {

bool blank(char c) { return c == ' ' || c == '\t'; }

// The value when the line [at, end) gives key.  A comment's ";" or "#" never
// matches the key's first letter.
bool line_value(const std::string& text, size_t at, size_t end, const std::string& key,
                std::string& value) {
    while (at < end && blank(text[at])) ++at;
    if (end - at < key.size() || text.compare(at, key.size(), key) != 0) return false;
    at += key.size();
    while (at < end && blank(text[at])) ++at;
    if (at == end || text[at] != '=') return false;
    ++at;
    while (at < end && blank(text[at])) ++at;
    while (end > at && blank(text[end - 1])) --end;
    value = text.substr(at, end - at);
    return true;
}

}  // namespace

std::string configured_port(const std::string& configuration) {
    const std::string key = "PortaSAT";
    // The library's reading: up to the first zero byte; a UTF-8 mark skipped.
    const std::string text = configuration.substr(0, configuration.find('\0'));
    size_t at = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    while (at < text.size()) {
        size_t end = text.find_first_of("\r\n", at);
        if (end == std::string::npos) end = text.size();
        std::string value;
        if (line_value(text, at, end, key, value)) return value;
        at = end + 1;
    }
    return "";
}

PortChoice choose_port(std::optional<int> chosen, const char* environment,
                       const std::string& configuration) {
    if (chosen) return {PortSource::kChosen, "COM" + std::to_string(*chosen)};
    // Blanks around the variable's name are dropped ("set TORVEX_PORTA=COM7 ").
    std::string variable = environment ? environment : "";
    variable.erase(0, variable.find_first_not_of(" \t"));
    variable.erase(variable.find_last_not_of(" \t") + 1);
    if (!variable.empty()) return {PortSource::kEnvironment, variable};
    std::string configured = configured_port(configuration);
    if (!configured.empty()) return {PortSource::kConfiguration, configured};
    return {PortSource::kDiscovery, ""};
}

std::string configuration_text() {
    std::ifstream in(kConfigurationFileName, std::ios::binary);
    if (!in) return "";
    std::string text(kConfigurationReadSize, '\0');
    in.read(&text[0], static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<size_t>(in.gcount()));
    return text;
}

const char* source_text(PortSource source) {
    switch (source) {
        case PortSource::kChosen: return "chosen with --port (AbreSerialSAT)";
        case PortSource::kEnvironment: return "configured by TORVEX_PORTA";
        case PortSource::kConfiguration: return "configured by PortaSAT in sattavio.ini";
        case PortSource::kDiscovery: return "none chosen or configured: discovery on the USB bus";
    }
    return "";
}

}  // namespace torvex::cli

#include "responses.h"

namespace torvex::cli {

const char kNoPortHint[] =
    "no port chosen or configured, and no SAT found on the USB bus: choose one with --port N, "
    "or name it with PortaSAT=NAME in sattavio.ini (or TORVEX_PORTA=NAME)";

bool is_port_failure(const Response& response) {
    return response.outcome == Outcome::kTransport &&
           response.message.compare(0, 28, "Erro ao tentar abrir a porta") == 0;
}

}  // namespace torvex::cli
