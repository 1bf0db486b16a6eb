// SPDX-License-Identifier: MIT
// The library against a simulator that serves a serial port (torvex-sim
// --port) at the other end of a null-modem pair: the calls a POS makes in a
// day, shared by the Linux tests and the Windows program (where the simulator
// is torvex-sim.exe on COM8 and the library opens COM7).
#pragma once

#include <string>

#include "e2e/cases/commands_cases.h"

namespace torvex::e2e {

// ConsultarSAT, a sale of sale_xml (compressed, its CF-e decoded), its
// cancellation (cancellation_xml with $LAST_KEY) and ExtrairLogs, from session
// first_session on.  The simulator is activated with the default code.  Gives
// the sale's access key.
template <class Lib>
std::string day_over_a_serial_line(Lib& lib, const std::string& sale_xml,
                                   const std::string& cancellation_xml, int first_session) {
    int s = first_session;
    const std::string code = kActivationCode;
    EXPECT_EQ(text(lib.ConsultarSAT(s)), at_session(s, "08000|SAT em opera\xE7\xE3o||"));

    ++s;
    std::vector<std::string> f = fields(text(lib.EnviarDadosVenda(s, code.c_str(), sale_xml.c_str())));
    EXPECT_EQ(f.size(), 12u);
    if (f.size() != 12u) return "";
    EXPECT_EQ(f[1], "06000");
    const std::string key = f[8];
    EXPECT_TRUE(is_access_key(key)) << key;
    const std::string cfe = text(lib.Base64ToAscii());
    EXPECT_EQ(cfe, base64_decode(f[6]));
    EXPECT_NE(cfe.find("<infCFe Id=\"" + key + "\""), std::string::npos) << cfe.substr(0, 200);
    EXPECT_NE(cfe.find("<vCFe>" + f[9] + "</vCFe>"), std::string::npos) << cfe;
    EXPECT_NE(cfe.find("<assinaturaQRCODE>" + f[11] + "</assinaturaQRCODE>"), std::string::npos);
    EXPECT_NE(cfe.find("<enderEmit>"), std::string::npos);

    ++s;
    std::string request = cancellation_xml;
    size_t placeholder = request.find("$LAST_KEY");
    if (placeholder != std::string::npos) request.replace(placeholder, 9, key);
    f = fields(text(lib.CancelarUltimaVenda(s, code.c_str(), key.c_str(), request.c_str())));
    EXPECT_EQ(f.size(), 12u);
    if (f.size() == 12u) {
        EXPECT_EQ(f[1], "07000");
        const std::string canc = text(lib.Base64ToAscii());
        EXPECT_NE(canc.find("chCanc=\"" + key + "\""), std::string::npos) << canc.substr(0, 200);
    }

    ++s;
    f = fields(text(lib.ExtrairLogs(s, code.c_str())));
    EXPECT_EQ(f.size(), 6u);
    if (f.size() == 6u) {
        EXPECT_EQ(f[1], "15000");
        const std::string log = text(lib.Base64ToAscii());
        EXPECT_NE(log.find("|SAT|info|EnviarDadosVenda 06000\n"), std::string::npos) << log;
        EXPECT_NE(log.find("|SAT|info|CancelarUltimaVenda 07000\n"), std::string::npos) << log;
    }
    return key;
}

}  // namespace torvex::e2e
