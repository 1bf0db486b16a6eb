// SPDX-License-Identifier: MIT
// Reading the library's response texts: fields by position and name, and
// whether a text is the device's answer or the library's own failure.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace torvex::cli {

enum class Outcome {
    kSuccess,      // the device answered with a success code (NN000)
    kDeviceError,  // the device answered with another five-digit code
    kTransport,    // no device answer: the port did not open, nothing (complete)
                   // came back, or the library refused the call ("9999")
};

// Exit status of the client for each outcome, and for the client's own failures.
constexpr int kExitSuccess = 0;
constexpr int kExitDeviceError = 1;
constexpr int kExitTransport = 2;
constexpr int kExitUsage = 64;        // wrong arguments, unreadable input file
constexpr int kExitNoLibrary = 69;    // the library cannot be loaded
constexpr int kExitCannotWrite = 73;  // an output file cannot be written

int exit_status(Outcome outcome);
// The worse of two: transport over device error over success.
Outcome worse(Outcome a, Outcome b);
const char* outcome_name(Outcome outcome);

std::vector<std::string> split_fields(std::string_view text);

struct Response {
    Outcome outcome = Outcome::kTransport;
    std::string status;   // the five-digit code, "9999", or empty
    std::string message;  // the device's or the library's message, Windows-1252
    // Every field by its name in the layout of its command family; fields beyond
    // the layout are named field_N (1-based).
    std::vector<std::pair<std::string, std::string>> fields;
};

// Reads a response text.  The layout follows the status code's family (06 a
// sale, 10 the operational status, ...), so the reply that ConsultarNumeroSessao
// returns for an earlier session is named as that session's command.
Response read_response(std::string_view text);

// The value of a named field, empty when absent.
std::string field_value(const Response& response, std::string_view name);

// "CFe" followed by 44 digits.
bool is_access_key(std::string_view field);

}  // namespace torvex::cli
