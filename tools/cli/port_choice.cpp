// SPDX-License-Identifier: MIT
#include "port_choice.h"

#include <fstream>

#include "support/log_configuration.h"
#include "support/port_name.h"

namespace torvex::cli {

// The library's own reading of the key (the line reader of sattavio.ini), so
// the doctor names the port the library would open.
std::string configured_port(const std::string& configuration) {
    // An empty result, whether the key is missing or has no value, sends choose_port on to
    // discovery.
    std::string value;
    if (!configuration_line_value(configuration.data(), configuration.size(), "PortaSAT", value))
        return "";
    return value;
}

PortChoice choose_port(std::optional<int> chosen, const char* environment,
                       const std::string& configuration) {
    // The order of the tests is the order of precedence, and the first hit returns. The number
    // becomes a COM name whatever the platform: --port 5 gives "COM5".
    if (chosen) return {PortSource::kChosen, "COM" + std::to_string(*chosen)};
    // A null variable is turned into an empty text before the call; an empty result falls through
    // to the configuration.
    const std::string variable = configured_port_name(environment ? environment : "");
    if (!variable.empty()) return {PortSource::kEnvironment, variable};
    std::string configured = configured_port(configuration);
    if (!configured.empty()) return {PortSource::kConfiguration, configured};
    // The name is empty only for discovery, so test the source before showing a name, as
    // port_failure_hint does.
    return {PortSource::kDiscovery, ""};
}

std::string configuration_text() {
    std::ifstream in(kConfigurationFileName, std::ios::binary);
    if (!in) return "";
    std::string text(kConfigurationReadSize, '\0');
    in.read(&text[0], static_cast<std::streamsize>(text.size()));
    // Cuts the buffer to the bytes read, or a short file would end in zeros. In a file longer than
    // the buffer, a key beyond it is not seen.
    text.resize(static_cast<size_t>(in.gcount()));
    return text;
}

// The texts are worded to fit inside the sentence port_failure_hint builds. They are literals, so
// the pointer stays valid.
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
    // Only the first 28 characters are compared, the length of the phrase, so whatever follows it
    // does not matter. A shorter or empty message simply does not match, and the same words under
    // another outcome do not count.
    return response.outcome == Outcome::kTransport &&
           response.message.compare(0, 28, "Erro ao tentar abrir a porta") == 0;
}

}  // namespace torvex::cli
