// SPDX-License-Identifier: MIT
// A device that resets, damages its replies, answers late within the limit or
// floods the line, written once for both end-to-end programs (libtorvex.so
// natively, torvex.dll under Wine).  Lib is either program's loaded library.
// Portable: no POSIX or Windows header.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "e2e/cases/commands_cases.h"
#include "e2e/e2e_common.h"

namespace torvex::e2e {

inline std::string damaged_form(int session) {
    return session_text(session) + "|9999|Resposta do SAT com soma de verifica\xE7\xE3o inv\xE1lida";
}

inline double seconds_since(std::chrono::steady_clock::time_point started) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

// On a simulator that sends `stray` bytes before every frame (--fault noise): the
// reply behind them is delivered and the log counts them.
template <typename Lib>
void expect_stray_bytes_dropped(Lib& lib, int stray, const std::string& log_path) {
    EXPECT_EQ(text(lib.ConsultarSAT(4321)), "004321|08000|SAT em opera\xE7\xE3o||");
    const std::string log = read_file(log_path);
    EXPECT_NE(log.find(std::to_string(stray) + " bytes antes da resposta descartados"),
              std::string::npos)
        << log;
}

// On a simulator whose frames fail their checksum (--fault corrupt, or
// short-length): the call ends with the failure form, and the log shows what
// came back.  within_s: how long it may take.  A 2 s command is not waited out;
// behind a sale's shortened frame lie the compressed reply's own last bytes,
// which may hold what looks like the start of a further frame, and that is
// waited for up to the limit, never past the call's bound.
template <typename Call>
void expect_damaged_reply_refused(int session, Call call, const std::string& log_path,
                                  double within_s = 1.9) {
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(text(call()), damaged_form(session));
    EXPECT_LT(seconds_since(started), within_s);
    const std::string log = read_file(log_path);
    EXPECT_NE(log.find("Soma de verifica\xE7\xE3o da resposta n\xE3o confere (esperada 0x"),
              std::string::npos)
        << log;
}

template <typename Lib>
void expect_damaged_sale_refused(Lib& lib, const std::string& sale, const std::string& log_path) {
    expect_damaged_reply_refused(
        5151, [&] { return lib.EnviarDadosVenda(5151, kActivationCode, sale.c_str()); }, log_path,
        2 * 8.0 + 2.0 + 10.0);  // the sale's bound, generous for a loaded machine
    EXPECT_EQ(text(lib.Base64ToAscii()), "");
}

// On a simulator that answers after 1.5 s (--fault delay --fault-arg 1500): every
// reply within the 2 s limit arrives, whatever the second it starts in.
template <typename Lib>
void expect_replies_within_the_limit_taken(Lib& lib, int calls) {
    for (int i = 0; i < calls; ++i) {
        const int session = 7000 + i;
        EXPECT_EQ(text(lib.ConsultarSAT(session)).substr(0, 13), session_text(session) + "|08000|");
    }
}

// On a simulator that declares the largest reply the buffer holds and then
// drips it (--fault chatter --chatter-length 2097138): the 2 s call returns
// within twice its limit plus 2 s, not the three minutes the drip would take.
template <typename Lib>
void expect_flood_cut_at_twice_the_limit(Lib& lib, const std::string& log_path) {
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(text(lib.ConsultarSAT(6262)), timeout_form(6262));
    const double seconds = seconds_since(started);
    EXPECT_GE(seconds, 2 * 2.0 + 2.0 - 0.2);
    EXPECT_LT(seconds, 2 * 2.0 + 2.0 + 10.0);  // generous for a loaded machine
    const std::string log = read_file(log_path);
    EXPECT_NE(log.find(" de 2097152 bytes recebidos"), std::string::npos) << log;
}

}  // namespace torvex::e2e
