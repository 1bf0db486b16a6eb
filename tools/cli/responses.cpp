// SPDX-License-Identifier: MIT
#include "responses.h"

#include <initializer_list>

namespace torvex::cli {

namespace {

using Names = std::initializer_list<const char*>;

// Turns a '|'-separated reply into named fields and an outcome. read_response splits the text,
// checks the status in the second position, picks a layout from its first two digits and pairs
// names with values by index. Callers then look fields up by name, which spares them the shifts in
// position between layouts. The order of names in each table is therefore significant. Outcomes
// are also ranked here through their exit statuses.
const Names kFive = {"numeroSessao", "EEEEE", "mensagem", "cod", "mensagemSEFAZ"};
const Names kSale = {"numeroSessao",  "EEEEE",    "CCCC",          "mensagem",
                     "cod",           "mensagemSEFAZ", "arquivoCFeSAT", "timeStamp",
                     "chaveConsulta", "valorTotalCFe", "CPFCNPJValue",  "assinaturaQRCODE"};
const Names kActivation = {"numeroSessao", "EEEEE", "mensagem", "cod", "mensagemSEFAZ", "CSR"};
const Names kEndToEnd = {"numeroSessao",  "EEEEE",     "mensagem",     "cod",          "mensagemSEFAZ",
                         "arquivoCFeBase64", "timeStamp", "numDocFiscal", "chaveConsulta"};
const Names kLogs = {"numeroSessao", "EEEEE", "mensagem", "cod", "mensagemSEFAZ", "arquivoLog"};
const Names kStatus = {"numeroSessao", "EEEEE",         "mensagem",        "cod",
                       "mensagemSEFAZ", "NSERIE",       "TIPO_LAN",        "LAN_IP",
                       "LAN_MAC",      "LAN_MASK",      "LAN_GW",          "LAN_DNS_1",
                       "LAN_DNS_2",    "STATUS_LAN",    "NIVEL_BATERIA",   "MT_TOTAL",
                       "MT_USADA",     "DH_ATUAL",      "VER_SB",          "VER_LAYOUT",
                       "ULTIMO_CF-e-SAT", "LISTA_INICIAL", "LISTA_FINAL",   "DH_CFe",
                       "DH_ULTIMA",    "CERT_EMISSAO",  "CERT_VENCIMENTO", "ESTADO_OPERACAO"};
const Names kOwnFailure = {"numeroSessao", "EEEEE", "mensagem"};

bool digits(std::string_view text, size_t count) {
    if (text.size() != count) return false;
    for (char ch : text)
        if (ch < '0' || ch > '9') return false;
    return true;
}

// Returns the table itself, not a copy, because name_fields recognises the sale layout by its
// address. A status of "06010" has family "06" and gets kSale; unlisted families get kFive.
const Names& layout_of(std::string_view status) {
    std::string_view family = status.substr(0, 2);
    if (family == "04") return kActivation;
    if (family == "06" || family == "07") return kSale;
    if (family == "09") return kEndToEnd;
    if (family == "10") return kStatus;
    if (family == "15") return kLogs;
    return kFive;
}

void name_fields(const std::vector<std::string>& values, const Names& layout, Response& out) {
    // A copy, so that inserting a name leaves the shared table untouched.
    std::vector<std::string> names(layout.begin(), layout.end());
    // A busy device (and some devices always) put a second code after the status,
    // as a sale's reply does: "005877|08098|0000|SAT em processamento...||".
    if (&layout != &kSale && values.size() > 3 && digits(values[2], 4))
        names.insert(names.begin() + 2, "CCCC");
    // Seven values under the five-name layout, with no inserted code, end in field_6 and field_7.
    // Names without a value are left out.
    for (size_t i = 0; i < values.size(); ++i)
        out.fields.emplace_back(i < names.size() ? names[i] : "field_" + std::to_string(i + 1),
                                values[i]);
}

}  // namespace

int exit_status(Outcome outcome) {
    switch (outcome) {
        case Outcome::kSuccess: return kExitSuccess;
        case Outcome::kDeviceError: return kExitDeviceError;
        case Outcome::kTransport: break;
    }
    return kExitTransport;
}

Outcome worse(Outcome a, Outcome b) {
    // Relies on the exit statuses rising with severity: 0, 1, 2.
    return exit_status(a) >= exit_status(b) ? a : b;
}

const char* outcome_name(Outcome outcome) {
    switch (outcome) {
        case Outcome::kSuccess: return "success";
        case Outcome::kDeviceError: return "device-error";
        case Outcome::kTransport: break;
    }
    return "transport-failure";
}

std::vector<std::string> split_fields(std::string_view text) {
    // Starting with one empty field means n bars give n + 1 fields: "a||b" yields "a", "" and "b",
    // and an empty text yields one empty field.
    std::vector<std::string> fields(1);
    for (char ch : text) {
        if (ch == '|')
            fields.emplace_back();
        else
            fields.back() += ch;
    }
    return fields;
}

Response read_response(std::string_view text) {
    // The outcome defaults to kTransport, and only a five-digit status below changes it.
    Response out;
    if (text.empty()) return out;  // a reply frame without data
    std::vector<std::string> values = split_fields(text);
    if (values.size() == 1) {
        // "Erro ao tentar abrir a porta": the only form without a session number.
        out.message = values[0];
        out.fields.emplace_back("mensagem", values[0]);
        return out;
    }
    out.status = values[1];
    if (digits(out.status, 5)) {
        // The last three digits decide: "06000" is a success, "06010" a device error.
        out.outcome = out.status.compare(2, 3, "000") == 0 ? Outcome::kSuccess : Outcome::kDeviceError;
        name_fields(values, layout_of(out.status), out);
        // Looked up by name because an inserted CCCC moves the message from the third to the
        // fourth position.
        out.message = field_value(out, "mensagem");
        return out;
    }
    // "%06d|9999|message": the library's own; anything else is no usable answer.
    name_fields(values, kOwnFailure, out);
    out.message = field_value(out, "mensagem");
    return out;
}

std::string field_value(const Response& response, std::string_view name) {
    // The first match wins, and a field that is present but empty looks the same as an absent one.
    for (const auto& field : response.fields)
        if (field.first == name) return field.second;
    return "";
}

bool is_access_key(std::string_view field) {
    // 3 + 44 = 47; checking the size first keeps the substr within range.
    return field.size() == 47 && field.compare(0, 3, "CFe") == 0 && digits(field.substr(3), 44);
}

}  // namespace torvex::cli
