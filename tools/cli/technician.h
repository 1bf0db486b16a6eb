// SPDX-License-Identifier: MIT
// The technician's commands: status, consult, find, logs, activate, block,
// unblock, change-code.  Each prints a readable summary (or JSON) and returns the
// client's exit status.
#pragma once

#include <functional>
#include <string>

#include "cp1252.h"
#include "exchange.h"

namespace torvex::cli {

struct TechnicianContext {
    const Device& device;
    bool json = false;
    Charset charset = Charset::kUtf8;
    std::function<int()> next_session;  // GeraNumeroSessao, or --session N, N+1, ...
};

void print_json(const nlohmann::ordered_json& value);
// One line for the outcome of a command: "08000 SAT em operação" or why there is
// no answer.
void print_summary(const TechnicianContext& context, const Exchange& e);
// A plain command's summary or JSON; its exit status.
int report(const TechnicianContext& context, const Exchange& e);

int run_status(const TechnicianContext& context, const std::string& code);
int run_consult(const TechnicianContext& context);
int run_find(const TechnicianContext& context, const std::string& code);
int run_logs(const TechnicianContext& context, const std::string& code, const std::string& file);
int run_activate(const TechnicianContext& context, const std::string& code, int sub_command,
                 const std::string& cnpj, int state_code);
int run_block(const TechnicianContext& context, const std::string& code, bool block);
int run_change_code(const TechnicianContext& context, const std::string& code, bool emergency,
                    const std::string& new_code);

// The named fields of ConsultarStatusOperacional with a readable label and value
// ("serial number", "2026-12-24 00:32:28", "0 (unblocked)"), in the reply's order.
struct StatusLine {
    std::string label, name, value;
};
std::vector<StatusLine> status_lines(const Response& response);
// One status field's value as status_lines shows it: dates as dates, the state
// with its meaning ("2 (blocked by the taxpayer)"), the rest as given.
std::string readable_value(const std::string& name, const std::string& value);

// GetMapaPortasSAT's map, "serial:port;serial:port;", as pairs.
std::vector<std::pair<std::string, std::string>> parse_port_map(const std::string& map);

}  // namespace torvex::cli
