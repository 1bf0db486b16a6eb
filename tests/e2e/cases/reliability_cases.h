// SPDX-License-Identifier: MIT
// A busy POS and a hostile device, written once for both end-to-end programs
// (libtorvex.so natively, torvex.dll under Wine).  Lib is either program's loaded
// library: both have a member per export, named after it.  Portable: no POSIX or
// Windows header; the programs start their own threads and simulators.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "e2e/cases/commands_cases.h"
#include "e2e/e2e_common.h"

namespace torvex::e2e {

// The response text copied out at once.  The buffer is shared by design: this
// copy and the next caller's exchange are ordered only by time (that exchange
// writes its response after its own drain), which ThreadSanitizer is told.
#if defined(__GNUC__)
__attribute__((noinline))
#endif
inline std::string copy_response_at_once(const char* response) {
    return text(response);
}

// One caller of a busy POS: calls of ConsultarSAT, EnviarDadosVenda and
// GeraNumeroSessao in turn.  Returns the first response that did not start with
// its own session number, or an empty text.
template <typename Lib>
std::string busy_caller(Lib& lib, int caller, int calls, const std::string& sale) {
    std::string wrong;
    for (int i = 0; i < calls; ++i) {
        const int session = lib.GeraNumeroSessao();
        std::string response;
        switch ((i + caller) % 3) {
        case 0: response = copy_response_at_once(lib.ConsultarSAT(session)); break;
        case 1:
            response = copy_response_at_once(lib.EnviarDadosVenda(session, kActivationCode, sale.c_str()));
            break;
        default: continue;  // the session number alone
        }
        if (wrong.empty() && response.rfind(session_text(session) + "|", 0) != 0)
            wrong = session_text(session) + " answered with " + response.substr(0, 40);
    }
    return wrong;
}

// On a simulator that holds back the first reply and sends it during the next
// exchange (--fault late): the first call times out, the second gets its own
// reply, the late one is only logged.  first and second call the command.
template <typename First, typename Second>
void expect_late_reply_set_aside(int first_session, First first, int second_session,
                                 Second second, const std::string& log_path) {
    EXPECT_EQ(text(first()), timeout_form(first_session));
    const std::string own = text(second());
    EXPECT_EQ(own.rfind(session_text(second_session) + "|", 0), 0u) << own;
    const std::string log = read_file(log_path);
    EXPECT_NE(log.find("Resposta de outra sess\xE3o descartada (sess\xE3o " +
                       std::to_string(first_session) + "): " + session_text(first_session) + "|"),
              std::string::npos)
        << log;
}

template <typename Lib>
void expect_late_consultar_set_aside(Lib& lib, const std::string& log_path) {
    expect_late_reply_set_aside(
        111111, [&] { return lib.ConsultarSAT(111111); }, 222222,
        [&] { return lib.ConsultarSAT(222222); }, log_path);
}

// The sale variant: the late sale's CF-e never reaches Base64ToAscii either.
template <typename Lib>
void expect_late_sale_set_aside(Lib& lib, const std::string& sale, const std::string& log_path) {
    std::string second;
    expect_late_reply_set_aside(
        111111, [&] { return lib.EnviarDadosVenda(111111, kActivationCode, sale.c_str()); },
        222222,
        [&] {
            const char* response = lib.EnviarDadosVenda(222222, kActivationCode, sale.c_str());
            second = text(response);
            return response;
        },
        log_path);
    std::vector<std::string> f = fields(second);
    ASSERT_GE(f.size(), 9u) << second;
    EXPECT_EQ(f[1], "06000") << second;
    // The document decoded is this sale's: its access key is the one in the reply.
    const std::string document = text(lib.Base64ToAscii());
    EXPECT_NE(document.find("Id=\"" + f[8] + "\""), std::string::npos) << document.substr(0, 200);
}

// On a simulator that holds back the sale's reply and sends it just before the
// next reply (--fault late, activated): the lookup of that sale's session gets
// the stored sale with its CF-e, not the late frame cut at its binary length.
template <typename Lib>
void expect_lookup_after_late_sale(Lib& lib, const std::string& sale, const std::string& log_path) {
    EXPECT_EQ(text(lib.EnviarDadosVenda(111111, kActivationCode, sale.c_str())), timeout_form(111111));
    const std::string lookup = text(lib.ConsultarNumeroSessao(222222, kActivationCode, 111111));
    std::vector<std::string> f = fields(lookup);
    ASSERT_GE(f.size(), 7u) << lookup.substr(0, 120);
    EXPECT_EQ(f[0], "111111");
    EXPECT_EQ(f[1], "06000");
    EXPECT_GT(f[6].size(), 100u) << lookup.substr(0, 120);  // the CF-e in Base64
    EXPECT_NE(read_file(log_path).find("Resposta de outra sess\xE3o descartada (sess\xE3o 111111)"),
              std::string::npos);
}

// A device that declares a long reply and then sends a byte every 40 ms: the
// call ends with the time-out form once the bound past the limit is over, and
// says so in the log.  The simulator declares `declared` payload bytes.
template <typename Lib>
void expect_chatter_cut_off(Lib& lib, size_t declared, const std::string& log_path) {
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(text(lib.ConsultarSAT(333)), timeout_form(333));
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // 2 s limit, then the remaining bytes at 11,520 a second, and 2 s of grace;
    // generous on top for a loaded machine.
    const double bound = 2.0 + static_cast<double>(declared + 14) / 11520.0 + 2.0;
    EXPECT_LT(seconds, bound + 20.0);
    EXPECT_GE(seconds, 2.0 + 1.0);
    const std::string log = read_file(log_path);
    EXPECT_NE(log.find("Resposta n\xE3o conclu\xED" "da no prazo: "), std::string::npos) << log;
    EXPECT_NE(log.find(" de " + std::to_string(declared + 14) + " bytes recebidos"), std::string::npos)
        << log;
}

}  // namespace torvex::e2e
