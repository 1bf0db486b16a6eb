// SPDX-License-Identifier: MIT
// Retiring a SAT: last-session (what became of the last sale or cancellation)
// and wind-down (the device side of taking a SAT out of service: the CF-e still
// waiting for the SEFAZ, the log and the last document kept, the device blocked,
// and a report of it all).
#pragma once

#include <string>

#include "responses.h"
#include "technician.h"

namespace torvex::cli {

// Exit statuses of wind-down besides 0 (blocked, nothing pending) and 2 (the
// SAT did not answer).
constexpr int kExitPending = 3;     // CF-e are waiting in the working memory
constexpr int kExitNotBlocked = 4;  // not asked to block, or the block did not take

// The CF-e the working memory still holds for the SEFAZ, from the status reply's
// LISTA_INICIAL (the first) and LISTA_FINAL (the last): 44-digit access keys,
// empty or all zeros when it holds none.  The count comes from the CF-e numbers
// in the keys (digits 32 to 37), which run on from 999999 to 1.  A list field in
// any other form counts as pending, of unknown number (count 0, known false).
struct PendingCfe {
    bool any = false;
    bool known = true;
    long count = 0;
    std::string first, last;  // the keys as the device gave them
};
PendingCfe pending_cfe(const std::string& first_key, const std::string& last_key);

// ConsultarStatusOperacional as the wind-down reads it.
struct DeviceReading {
    bool read = false;  // a 10000 reply with the 28 fields
    std::string serial;
    std::string state;        // ESTADO_OPERACAO as given
    std::string state_words;  // "unblocked", "blocked by the taxpayer", ...; "unknown"
    bool blocked = false;     // ESTADO_OPERACAO 1 to 4
    PendingCfe pending;
    std::string last_sefaz_contact;  // DH_ULTIMA, readable ("2026-12-24 00:32:28")
    std::string device_clock;        // DH_ATUAL, readable
    std::string certificate_issued, certificate_expires;  // yyyy-mm-dd
    std::string certificate_validity;  // "valid until ...", "expired on ...", "unknown"
};
DeviceReading read_device_status(const Response& status);

struct WindDownOptions {
    std::string out_dir;
    bool block = false;
    bool yes = false;
};

int run_last_session(const TechnicianContext& context, const std::string& code,
                     const std::string& save_file);
int run_wind_down(const TechnicianContext& context, const std::string& code,
                  const WindDownOptions& options);

}  // namespace torvex::cli
