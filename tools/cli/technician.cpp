// SPDX-License-Identifier: MIT
#include "technician.h"

#include <cstdio>

namespace torvex::cli {

namespace {

using json = nlohmann::ordered_json;

// Runs each technician command as one library call on the context's device and turns the resulting
// Exchange into terminal text or JSON plus an exit status. The plain commands hand their Exchange
// to report(), which chooses the output from context.json and the status from the outcome; status,
// find and logs add output of their own. Session numbers come from context.next_session, so every
// command that takes one uses up a number even when the device then fails. status_lines and
// readable_value turn a parsed reply into labelled text without printing it.
struct Label {
    const char* name;
    const char* label;
};

// status_lines walks this table, so the order here is the order of the output and a field with no
// entry is left out of it. The names are compared exactly, hyphens and mixed case included.
const Label kStatusLabels[] = {
    {"NSERIE", "serial number"},
    {"TIPO_LAN", "network type"},
    {"LAN_IP", "IP address"},
    {"LAN_MAC", "MAC address"},
    {"LAN_MASK", "network mask"},
    {"LAN_GW", "gateway"},
    {"LAN_DNS_1", "DNS 1"},
    {"LAN_DNS_2", "DNS 2"},
    {"STATUS_LAN", "network status"},
    {"NIVEL_BATERIA", "battery level"},
    {"MT_TOTAL", "memory total"},
    {"MT_USADA", "memory used"},
    {"DH_ATUAL", "device clock"},
    {"VER_SB", "software version"},
    {"VER_LAYOUT", "layout version"},
    {"ULTIMO_CF-e-SAT", "last CF-e"},
    {"LISTA_INICIAL", "first CF-e in memory"},
    {"LISTA_FINAL", "last CF-e in memory"},
    {"DH_CFe", "last CF-e sent"},
    {"DH_ULTIMA", "last SEFAZ contact"},
    {"CERT_EMISSAO", "certificate issued"},
    {"CERT_VENCIMENTO", "certificate expires"},
    {"ESTADO_OPERACAO", "state"},
};

// Indexed by the digit of ESTADO_OPERACAO; the '0' to '4' check in readable_value has to grow with
// this list.
const char* const kStates[] = {"unblocked", "blocked by SEFAZ", "blocked by the taxpayer",
                               "blocked autonomously", "blocked for deactivation"};

bool all_digits(const std::string& text) {
    for (char ch : text)
        if (ch < '0' || ch > '9') return false;
    // An empty text is not a number, although the loop finds nothing wrong with it.
    return !text.empty();
}

// yyyymmddHHMMSS and yyyymmdd as dates; anything else (empty, zeros) as it is.
std::string readable_date(const std::string& value) {
    // A text of zeros alone, such as "00000000", would otherwise come out as the date 0000-00-00.
    if (!all_digits(value) || value.find_first_not_of('0') == std::string::npos) return value;
    if (value.size() == 8) return value.substr(0, 4) + "-" + value.substr(4, 2) + "-" + value.substr(6, 2);
    // "20261224003228" becomes "2026-12-24 00:32:28"; digits of any length but 8 and 14 fall
    // through unchanged.
    if (value.size() == 14)
        return value.substr(0, 4) + "-" + value.substr(4, 2) + "-" + value.substr(6, 2) + " " +
               value.substr(8, 2) + ":" + value.substr(10, 2) + ":" + value.substr(12, 2);
    return value;
}

}  // namespace

void print_json(const json& value) {
    // The replace handler puts U+FFFD in place of bytes that are not UTF-8; with the default
    // handler dump() would throw on them.
    std::string text = value.dump(2, ' ', false, json::error_handler_t::replace);
    std::printf("%s\n", text.c_str());
}

// One line for the outcome of a command: "08000 SAT em operação" or why there is
// no answer.
void print_summary(const TechnicianContext& context, const Exchange& e) {
    const Response& r = e.response;
    // The commands here that reach this summary pass the session as their first argument. A call
    // without arguments shows 0.
    int session = e.values.empty() ? 0 : e.values[0].number;
    std::string message = display_text(r.message, context.charset);
    switch (r.outcome) {
        case Outcome::kSuccess:
        case Outcome::kDeviceError:
            std::printf("%s (session %d): %s %s%s\n", e.entry->name, session, r.status.c_str(),
                        message.c_str(), r.outcome == Outcome::kDeviceError ? " [device error]" : "");
            break;
        case Outcome::kTransport:
            // There is no status code to show here, so the message alone gives the reason, with a
            // fixed text when it is empty.
            std::printf("%s (session %d): no answer from the SAT: %s [transport failure]\n",
                        e.entry->name, session,
                        message.empty() ? "(empty response)" : message.c_str());
            break;
    }
}

// The plain commands: one exchange, its summary or JSON, its exit status.
int report(const TechnicianContext& context, const Exchange& e) {
    if (context.json)
        print_json(exchange_json(e));
    else
        print_summary(context, e);
    // The status depends on the outcome alone, so a script sees the same one with and without
    // JSON.
    return exit_status(e.response.outcome);
}

namespace {

CallValue number(int n) {
    CallValue v;
    v.number = n;
    return v;
}

CallValue text(const std::string& t) {
    CallValue v;
    v.text = t;
    return v;
}

}  // namespace

std::string readable_value(const std::string& name, const std::string& value) {
    // Matching by prefix covers DH_ATUAL, DH_CFe, DH_ULTIMA and both CERT_ fields; a value that is
    // not a date comes back as it was.
    if (name.compare(0, 3, "DH_") == 0 || name.compare(0, 5, "CERT_") == 0) return readable_date(value);
    // The length and range checks keep the index inside kStates: "2" gives "2 (blocked by the
    // taxpayer)", while "7", "02" or an empty value stays as given.
    if (name == "ESTADO_OPERACAO" && value.size() == 1 && value[0] >= '0' && value[0] <= '4')
        return value + " (" + kStates[value[0] - '0'] + ")";
    return value;
}

std::vector<StatusLine> status_lines(const Response& response) {
    std::vector<StatusLine> out;
    for (const Label& label : kStatusLabels) {
        bool present = false;
        // Presence is looked up apart from the value because field_value returns an empty text for
        // an absent field too; a field that is present but empty still gets its line.
        for (const auto& field : response.fields) present = present || field.first == label.name;
        if (present)
            out.push_back({label.label, label.name, readable_value(label.name, field_value(response, label.name))});
    }
    return out;
}

std::vector<std::pair<std::string, std::string>> parse_port_map(const std::string& map) {
    std::vector<std::pair<std::string, std::string>> out;
    size_t at = 0;
    while (at < map.size()) {
        size_t end = map.find(';', at);
        // The last entry may lack its semicolon. Then end is the map's size, at becomes one more
        // than that, and the loop stops.
        if (end == std::string::npos) end = map.size();
        std::string entry = map.substr(at, end - at);
        // Splits at the last colon, so "900004019:COM5" gives "900004019" and "COM5". An entry
        // without a colon, an empty one included, is dropped.
        size_t colon = entry.rfind(':');
        if (colon != std::string::npos) out.emplace_back(entry.substr(0, colon), entry.substr(colon + 1));
        at = end + 1;
    }
    return out;
}

int run_status(const TechnicianContext& context, const std::string& code) {
    Exchange e = context.device.call("ConsultarStatusOperacional", {number(context.next_session()), text(code)});
    // The field table follows a success in text mode only; report() deals with everything else.
    if (context.json || e.response.outcome != Outcome::kSuccess) return report(context, e);
    print_summary(context, e);
    for (const StatusLine& line : status_lines(e.response))
        std::printf("  %-22s %-16s %s\n", line.label.c_str(), line.name.c_str(),
                    display_text(line.value, context.charset).c_str());
    return kExitSuccess;
}

int run_consult(const TechnicianContext& context) {
    return report(context, context.device.call("ConsultarSAT", {number(context.next_session())}));
}

int run_find(const TechnicianContext& context, const std::string& code) {
    Exchange e = context.device.call("GetMapaPortasSAT", {text(code)});
    // The decltype names the vector type that parse_port_map returns, so a call without text
    // yields an empty list of the same type.
    auto sats = e.result.has_text ? parse_port_map(e.result.text) : decltype(parse_port_map("")){};
    // The status follows the pairs found, not the response's outcome: a reply without a single
    // serial:port entry counts as a transport failure.
    int status = sats.empty() ? kExitTransport : kExitSuccess;
    if (context.json) {
        json list = json::array();
        for (const auto& sat : sats) list.push_back({{"serial", sat.first}, {"port", sat.second}});
        json out = exchange_json(e);
        out["sats"] = list;
        print_json(out);
        return status;
    }
    if (sats.empty()) {
        std::printf("no SAT answered on any port of the USB bus\n");
        return status;
    }
    std::printf("%-16s %s\n", "SERIAL", "PORT");
    for (const auto& sat : sats) std::printf("%-16s %s\n", sat.first.c_str(), sat.second.c_str());
    return status;
}

int run_logs(const TechnicianContext& context, const std::string& code, const std::string& file) {
    Exchange e = context.device.call("ExtrairLogs", {number(context.next_session()), text(code)});
    // Returning before fopen leaves an existing file untouched when the device gives no log.
    if (e.response.outcome != Outcome::kSuccess) return report(context, e);
    std::string log = context.device.document();
    // Binary mode keeps line ends as they came, so the size reported below is the size on disk.
    std::FILE* f = std::fopen(file.c_str(), "wb");
    bool written = f && std::fwrite(log.data(), 1, log.size(), f) == log.size();
    // fclose flushes what is still buffered, so a full disk may show up only here.
    if (f && std::fclose(f) != 0) written = false;
    if (!written) {
        std::fprintf(stderr, "torvex-cli: cannot write %s\n", file.c_str());
        return kExitCannotWrite;
    }
    size_t lines = 0;
    for (char ch : log) lines += ch == '\n';
    // Counts a last line that has no newline: "a\nb" has one newline and two lines, and an empty
    // log has none.
    if (!log.empty() && log.back() != '\n') ++lines;
    if (context.json) {
        json out = exchange_json(e);
        out["file"] = file;
        out["bytes"] = log.size();
        out["lines"] = lines;
        print_json(out);
    } else {
        print_summary(context, e);
        std::printf("device log saved to %s: %zu bytes, %zu lines\n", file.c_str(), log.size(), lines);
    }
    return kExitSuccess;
}

int run_activate(const TechnicianContext& context, const std::string& code, int sub_command,
                 const std::string& cnpj, int state_code) {
    // AtivarSAT takes the sub-command before the code, the reverse of this function's own
    // parameters.
    return report(context, context.device.call("AtivarSAT", {number(context.next_session()), number(sub_command),
                                                             text(code), text(cnpj), number(state_code)}));
}

int run_block(const TechnicianContext& context, const std::string& code, bool block) {
    return report(context, context.device.call(block ? "BloquearSAT" : "DesbloquearSAT",
                                               {number(context.next_session()), text(code)}));
}

int run_change_code(const TechnicianContext& context, const std::string& code, bool emergency,
                    const std::string& new_code) {
    // Option 2 marks the code given as the emergency one, 1 as the ordinary one. The new code
    // fills both of the last two arguments.
    return report(context, context.device.call("TrocarCodigoDeAtivacao",
                                               {number(context.next_session()), text(code),
                                                number(emergency ? 2 : 1), text(new_code), text(new_code)}));
}

}  // namespace torvex::cli
