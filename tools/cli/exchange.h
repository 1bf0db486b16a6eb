// SPDX-License-Identifier: MIT
// One call of an export through the loaded library, with what a caller reads
// after it: the response read by name and the last-error record.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands.h"
#include "responses.h"

namespace torvex::cli {

struct Exchange {
    const CommandEntry* entry = nullptr;
    std::vector<CallValue> values;
    CallOutcome result;
    Response response;        // for exports that return a response text
    int error_code = 0;       // CodigoErro right after the call
    std::string error_text;
};

class Device {
public:
    // show_progress: long commands show their elapsed time against their limit
    // on standard error (the caller decides: only when that is a terminal).
    // quiet_console: the library's own console lines go to standard error, so
    // that standard output carries nothing but the client's JSON.
    Device(const LoadedLibrary& lib, bool show_progress, bool quiet_console)
        : lib_(lib), show_progress_(show_progress), quiet_console_(quiet_console) {}

    Exchange call(const CommandEntry& entry, std::vector<CallValue> values) const;
    Exchange call(const char* name, std::vector<CallValue> values) const;
    int new_session() const { return lib_.new_session(); }
    // Not empty: the library's port failure is followed, once, by this line on
    // standard error (kNoPortHint, or which configured port did not open).
    void hint_port_failure(std::string hint) { port_failure_hint_ = std::move(hint); }
    std::string document() const { return lib_.document(); }
    const LoadedLibrary& library() const { return lib_; }

private:
    const LoadedLibrary& lib_;
    bool show_progress_;
    bool quiet_console_;
    std::string port_failure_hint_;
    mutable bool hinted_ = false;
};

// Whether an export's parameter i is an activation code (never shown in clear).
bool is_secret_parameter(const CommandEntry& entry, size_t i);

// Long commands show their progress: those whose limit is a minute or more.
bool shows_progress(const CommandEntry& entry);
// "AssociarAssinatura: 0:12 of 15:00".
std::string progress_text(const char* name, long elapsed_seconds, int limit_ms);

// The call as JSON: name, arguments as given (activation codes masked), the
// response's outcome, status, message and named fields, the last-error record.
nlohmann::ordered_json exchange_json(const Exchange& exchange);

}  // namespace torvex::cli
