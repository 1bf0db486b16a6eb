// SPDX-License-Identifier: MIT
// What the simulated SAT remembers (activation, activation code, blocking, the
// CF-e counter and keys, the last sale, earlier replies by session number and its
// log), and the text file --state keeps it in across restarts.
//
// The file is one entry a line, "name value", the value with "%XX" in place of
// every byte outside "!".."~" and of "%" itself, so that replies with bars,
// line breaks and Windows-1252 letters stay one line:
//     torvex-sim state 1
//     activated 1
//     activation-code 12345678
//     ...
//     session 000123 000123|08000|SAT%20em%20opera%E7%E3o||
//     log 20260101000000|SAT|info|ConsultarSAT%2008000
//     end
// The closing "end" tells a whole file from a cut one.
#pragma once

#include <ctime>
#include <deque>
#include <optional>
#include <string>

namespace torvex::sim {

struct SaleRecord {
    std::string key;    // "CFe" + 44 digits
    std::string total;
    std::string buyer;  // CPF or CNPJ, may be empty
    std::string issuer_cnpj;
    bool cancelled = false;
    // What its cancellation repeats: when it was issued, its ide and emit fields.
    std::time_t issued = 0;
    std::string software_house_cnpj, sign_ac, register_number;
    std::string state_registration, municipal_registration;  // IE, IM
};

struct StoredReply {
    std::string session;  // as the request carried it
    std::string reply;    // as ConsultarNumeroSessao returns it
};

struct DeviceState {
    bool activated = false;
    bool blocked = false;
    std::string activation_code;
    std::string taxpayer_cnpj;          // AtivarSAT's CNPJ: the issuer of every CF-e
    unsigned next_number = 1;           // the next CF-e's number, 1..999999
    std::string first_key, last_key;    // 44 digits of the first and last CF-e issued
    std::time_t last_document_time = 0; // 0: none issued yet
    std::time_t last_contact_time = 0;  // the last CF-e sent to the SEFAZ; 0: never
    std::deque<std::string> pending;    // 44-digit keys signed, not yet sent; oldest first
    // The reply of the last sale (in plain text) or cancellation, as given; empty: none.
    std::string last_fiscal_reply;
    std::optional<SaleRecord> last_sale;
    std::deque<StoredReply> sessions;   // oldest first
    std::deque<std::string> log;        // oldest first
};

std::string format_state(const DeviceState& state);

// False, with the line and the fault in error, for anything but a whole file
// of the format above.
bool parse_state(const std::string& text, DeviceState& state, std::string& error);

enum class StateLoad { loaded, absent, failed };

// absent when there is no file at path; failed, with error, when it cannot be
// read or is not a whole state file.
StateLoad load_state_file(const std::string& path, DeviceState& state, std::string& error);

// Writes a file beside path, syncs it to the disk, renames it over path and
// syncs the folder, so that a simulator killed at any moment, or a machine that
// loses power, leaves the old state or the new one, never half a file.
bool save_state_file(const std::string& path, const DeviceState& state, std::string& error);

// Renames a state file that cannot be used to path + ".bad" (replacing an older
// one); says what became of it.
std::string set_aside_state_file(const std::string& path);

}  // namespace torvex::sim
