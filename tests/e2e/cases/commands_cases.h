// SPDX-License-Identifier: MIT
// The sixteen SAT commands and a sale with its cancellation, end to end, written
// once for both end-to-end programs: the native one (libtorvex.so, e2e_fixture.h)
// and the Windows one (torvex.dll under Wine, wine_fixture.h).  Lib is either
// program's loaded library: both have a member per export, named after it.
// Portable: no POSIX or Windows header.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <string>
#include <vector>

#include "e2e/e2e_common.h"

namespace torvex::e2e {

// The simulator's default activation code, and the one the walk changes it to
// (of another length, so that a mask that shows the length would be seen).
constexpr char kActivationCode[] = "12345678";
constexpr char kNewActivationCode[] = "NovoCodigo2024";
constexpr char kIssuerCnpj[] = "16716114000172";

// "000123|" + rest.
inline std::string at_session(int session, const std::string& rest) {
    return session_text(session) + "|" + rest;
}

// RFC 4648 Base64, characters outside the alphabet skipped: the reference the
// library's Base64ToAscii is compared with.
inline std::string base64_decode(const std::string& text) {
    std::string out;
    unsigned value = 0;
    int bits = 0;
    for (unsigned char c : text) {
        int v = c >= 'A' && c <= 'Z'   ? c - 'A'
                : c >= 'a' && c <= 'z' ? c - 'a' + 26
                : c >= '0' && c <= '9' ? c - '0' + 52
                : c == '+'             ? 62
                : c == '/'             ? 63
                                       : -1;
        if (v < 0) continue;
        value = (value << 6) | static_cast<unsigned>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((value >> bits) & 0xFF);
        }
    }
    return out;
}

inline bool all_digits(const std::string& s) {
    if (s.empty()) return false;
    for (unsigned char c : s)
        if (!std::isdigit(c)) return false;
    return true;
}

inline bool is_access_key(const std::string& s) {
    return s.size() == 47 && s.compare(0, 3, "CFe") == 0 && all_digits(s.substr(3));
}

inline bool starts_with(const std::string& s, const std::string& prefix) {
    return s.compare(0, prefix.size(), prefix) == 0;
}

inline bool ends_with(const std::string& s, const std::string& suffix) {
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The sale document as the device must receive it: the attributes of its root
// tag removed, the rest byte for byte.
inline std::string bare_root_tag(std::string xml) {
    size_t name = xml.find("<CFe");
    if (name == std::string::npos) return xml;
    size_t close = xml.find('>', name);
    if (close != std::string::npos) xml.erase(name + 4, close - name - 4);
    return xml;
}

// ---------------------------------------------------------------- the walk

// One command of the walk and what it must leave behind.
struct CommandStep {
    std::string what;
    std::function<const char*()> call;
    std::string request;           // the request payload as the simulator recorded it
    std::string response;          // the whole response text, or its start
    bool response_is_prefix = false;
    std::string error_text;        // CodigoErro's text afterwards; empty: all 800 bytes zero
    std::function<void(const std::string& response)> more;  // further checks, or empty
};

// A walk through all sixteen commands on a simulator that starts not activated,
// with the activation code kActivationCode: activation, the plain commands,
// blocking, the log, a session lookup, a failed cancellation, a code change and
// its way back.  EnviarDadosVenda's full path is sale_and_cancellation below.
// Session numbers run from first_session on, in steps of one.
template <class Lib>
std::vector<CommandStep> fifteen_command_walk(Lib& lib, int first_session) {
    const std::string code = kActivationCode, fresh = kNewActivationCode, cnpj = kIssuerCnpj;
    const std::string cnpj_values = "16716114000172" + cnpj;
    const std::string signature = "SGV4YWRlY2ltYWwgc2lnbmF0dXJl";
    const std::string network = "<config><tipoInter>ETHE</tipoInter><tipoLan>DHCP</tipoLan></config>";
    const std::string test_sale =
        "<CFe><infCFe versaoDadosEnt=\"0.08\"><ide><CNPJ>16716114000172</CNPJ>"
        "<numeroCaixa>001</numeroCaixa></ide><emit><CNPJ>" + cnpj + "</CNPJ></emit><dest/>"
        "<total/><pgto><MP><cMP>01</cMP><vMP>2.00</vMP></MP></pgto></infCFe></CFe>";
    const std::string wrong_code = "C\xF3" "digo de ativa\xE7\xE3o inv\xE1lido";

    int next = first_session;
    std::vector<CommandStep> steps;
    // The session of the AtualizarSoftwareSAT step, looked up later.
    int update_session = 0;

    {
        const int s = next++;
        const std::string reply = at_session(s, "08000|SAT em opera\xE7\xE3o||");
        steps.push_back({"ConsultarSAT", [&lib, s] { return lib.ConsultarSAT(s); },
                         at_session(s, "ConsultarSAT"), reply, false, reply, {}});
    }
    {
        const int s = next++;
        steps.push_back({"AtivarSAT", [&lib, s, code, cnpj] {
                             return lib.AtivarSAT(s, 1, code.c_str(), cnpj.c_str(), 35);
                         },
                         at_session(s, "AtivarSAT|1|" + code + "|" + cnpj + "|35"),
                         at_session(s, "04000|Ativado corretamente|||"), true,
                         "Codigo: 04000.\nAtivado corretamente",
                         [](const std::string& response) {
                             // The five fields and the CSR of the device.
                             std::vector<std::string> f = fields(response);
                             ASSERT_EQ(f.size(), 6u) << response;
                             EXPECT_FALSE(f[5].empty());
                         }});
    }
    {
        // The state code takes two digits.
        const int s = next++;
        steps.push_back({"AtivarSAT again", [&lib, s, code, cnpj] {
                             return lib.AtivarSAT(s, 2, code.c_str(), cnpj.c_str(), 5);
                         },
                         at_session(s, "AtivarSAT|2|" + code + "|" + cnpj + "|05"),
                         at_session(s, "04003|SAT j\xE1 ativado||"), false,
                         "Codigo: 04003.\nSAT j\xE1 ativado", {}});
    }
    {
        const int s = next++;
        steps.push_back({"AssociarAssinatura", [&lib, s, code, cnpj_values, signature] {
                             return lib.AssociarAssinatura(s, code.c_str(), cnpj_values.c_str(),
                                                           signature.c_str());
                         },
                         at_session(s, "AssociarAssinatura|" + code + "|" + cnpj_values + "|" + signature),
                         at_session(s, "13000|Assinatura do AC Registrada||"), false,
                         "Codigo: 13000.\nAssinatura do AC Registrada", {}});
    }
    {
        const int s = next++;
        steps.push_back({"ComunicarCertificadoICPBRASIL", [&lib, s, code] {
                             return lib.ComunicarCertificadoICPBRASIL(s, code.c_str(), "MIIBcertificado");
                         },
                         at_session(s, "ComunicarCertificadoICPBRASIL|" + code + "|MIIBcertificado"),
                         at_session(s, "05000|Certificado transmitido com sucesso||"), false,
                         "Codigo: 05000.\nCertificado transmitido com sucesso", {}});
    }
    {
        const int s = next++;
        steps.push_back({"ConfigurarInterfaceDeRede", [&lib, s, code, network] {
                             return lib.ConfigurarInterfaceDeRede(s, code.c_str(), network.c_str());
                         },
                         at_session(s, "ConfigurarInterfaceDeRede|" + code + "|" + network),
                         at_session(s, "12000|Rede Configurada com Sucesso||"), false,
                         "Codigo: 12000.\nRede Configurada com Sucesso", {}});
    }
    {
        // No status reading: the record stays as the exchange left it.
        const int s = next++;
        steps.push_back({"ConsultarStatusOperacional", [&lib, s, code] {
                             return lib.ConsultarStatusOperacional(s, code.c_str());
                         },
                         at_session(s, "ConsultarStatusOperacional|" + code),
                         at_session(s, "10000|Resposta com Sucesso|||900004019|DHCP|"), true, "",
                         [](const std::string& response) {
                             EXPECT_EQ(fields(response).size(), 28u) << response;
                         }});
    }
    {
        const int s = next++;
        steps.push_back({"TesteFimAFim", [&lib, s, code, test_sale] {
                             return lib.TesteFimAFim(s, code.c_str(), test_sale.c_str());
                         },
                         at_session(s, "TesteFimAFim|" + code + "|" + test_sale),
                         at_session(s, "09000|Emitido com sucesso|||"), true,
                         "Codigo: 09000.\nEmitido com sucesso",
                         [](const std::string& response) {
                             std::vector<std::string> f = fields(response);
                             ASSERT_EQ(f.size(), 9u) << response;
                             EXPECT_NE(base64_decode(f[5]).find("<CFe>"), std::string::npos);
                             EXPECT_TRUE(is_access_key(f[8])) << f[8];
                         }});
    }
    {
        const int s = next++;
        update_session = s;
        steps.push_back({"AtualizarSoftwareSAT", [&lib, s, code] {
                             return lib.AtualizarSoftwareSAT(s, code.c_str());
                         },
                         at_session(s, "AtualizarSoftwareSAT|" + code),
                         at_session(s, "14000|Software Atualizado com Sucesso||"), false,
                         "Codigo: 14000.\nSoftware Atualizado com Sucesso", {}});
    }
    {
        const int s = next++;
        steps.push_back({"BloquearSAT", [&lib, s, code] { return lib.BloquearSAT(s, code.c_str()); },
                         at_session(s, "BloquearSAT|" + code),
                         at_session(s, "16000|Equipamento SAT bloqueado com sucesso.||"), false,
                         "Codigo: 16000.\nEquipamento SAT bloqueado com sucesso.", {}});
    }
    {
        const int s = next++;
        steps.push_back({"DesbloquearSAT", [&lib, s, code] { return lib.DesbloquearSAT(s, code.c_str()); },
                         at_session(s, "DesbloquearSAT|" + code),
                         at_session(s, "17000|Equipamento SAT desbloqueado com sucesso.||"), false,
                         "Codigo: 17000.\nEquipamento SAT desbloqueado com sucesso.", {}});
    }
    {
        const int s = next++;
        steps.push_back({"ExtrairLogs", [&lib, s, code] { return lib.ExtrairLogs(s, code.c_str()); },
                         at_session(s, "ExtrairLogs|" + code),
                         at_session(s, "15000|Transfer\xEAncia completa|||"), true,
                         "Codigo: 15000.\nTransfer\xEAncia completa",
                         [&lib](const std::string& response) {
                             std::vector<std::string> f = fields(response);
                             ASSERT_EQ(f.size(), 6u) << response;
                             const std::string log = text(lib.Base64ToAscii());
                             EXPECT_EQ(log, base64_decode(f[5]));
                             std::vector<std::string> lines = lines_of(log);
                             ASSERT_FALSE(lines.empty());
                             for (const std::string& line : lines) {
                                 EXPECT_TRUE(all_digits(line.substr(0, 14)) &&
                                             line.compare(14, 10, "|SAT|info|") == 0)
                                     << line;
                             }
                             EXPECT_NE(log.find("|SAT|info|AtivarSAT 04000\n"), std::string::npos) << log;
                             EXPECT_NE(log.find("|SAT|info|DesbloquearSAT 17000\n"), std::string::npos)
                                 << log;
                         }});
    }
    {
        // No sale yet: 19003, passed on unchanged, and the log's document cleared.
        const int s = next++;
        steps.push_back({"ConsultarUltimaSessaoFiscal before any sale", [&lib, s, code] {
                             return lib.ConsultarUltimaSessaoFiscal(s, code.c_str());
                         },
                         at_session(s, "ConsultarUltimaSessaoFiscal|" + code),
                         at_session(s, "19003|N\xE3o existe sess\xE3o fiscal||"), false, "",
                         [&lib](const std::string&) { EXPECT_EQ(text(lib.Base64ToAscii()), ""); }});
    }
    {
        // A payload command that fails leaves no document from the one before.
        const int s = next++;
        const std::string key = "CFe35250116716114000172599000040190000011234560";
        steps.push_back({"CancelarUltimaVenda without a sale", [&lib, s, code, key] {
                             return lib.CancelarUltimaVenda(s, code.c_str(), key.c_str(), "<CFeCanc/>");
                         },
                         at_session(s, "CancelarUltimaVenda|" + code + "|" + key + "|<CFeCanc/>"),
                         at_session(s, "07002|0000|Cupom inv\xE1lido|||"), false,
                         "Codigo: 07002.\nCupom inv\xE1lido",
                         [&lib](const std::string&) { EXPECT_EQ(text(lib.Base64ToAscii()), ""); }});
    }
    {
        // The whole reply of that session; no status reading.
        const int s = next++;
        const int looked_up = update_session;
        steps.push_back({"ConsultarNumeroSessao", [&lib, s, code, looked_up] {
                             return lib.ConsultarNumeroSessao(s, code.c_str(), looked_up);
                         },
                         at_session(s, "ConsultarNumeroSessao|" + code + "|" + session_text(looked_up)),
                         at_session(looked_up, "14000|Software Atualizado com Sucesso||"), false, "",
                         {}});
    }
    {
        const int s = next++;
        steps.push_back({"ConsultarNumeroSessao unknown", [&lib, s, code] {
                             return lib.ConsultarNumeroSessao(s, code.c_str(), 42);
                         },
                         at_session(s, "ConsultarNumeroSessao|" + code + "|000042"),
                         at_session(s, "11003|Sess\xE3o n\xE3o existe||"), false, "", {}});
    }
    {
        const int s = next++;
        steps.push_back({"TrocarCodigoDeAtivacao", [&lib, s, code, fresh] {
                             return lib.TrocarCodigoDeAtivacao(s, code.c_str(), 1, fresh.c_str(),
                                                               fresh.c_str());
                         },
                         at_session(s, "TrocarCodigoDeAtivacaoSAT|" + code + "|1|" + fresh + "|" + fresh),
                         at_session(s, "18000|C\xF3" "digo de ativa\xE7\xE3o alterado com sucesso.||"),
                         false, "Codigo: 18000.\nC\xF3" "digo de ativa\xE7\xE3o alterado com sucesso.",
                         {}});
    }
    {
        // The old code no longer opens the device.
        const int s = next++;
        steps.push_back({"BloquearSAT with the old code",
                         [&lib, s, code] { return lib.BloquearSAT(s, code.c_str()); },
                         at_session(s, "BloquearSAT|" + code), at_session(s, "16001|" + wrong_code + "||"),
                         false, "Codigo: 16001.\n" + wrong_code, {}});
    }
    {
        // And back, so that the device ends as it began.
        const int s = next++;
        steps.push_back({"TrocarCodigoDeAtivacao back", [&lib, s, code, fresh] {
                             return lib.TrocarCodigoDeAtivacao(s, fresh.c_str(), 1, code.c_str(),
                                                               code.c_str());
                         },
                         at_session(s, "TrocarCodigoDeAtivacaoSAT|" + fresh + "|1|" + code + "|" + code),
                         at_session(s, "18000|C\xF3" "digo de ativa\xE7\xE3o alterado com sucesso.||"),
                         false, "Codigo: 18000.\nC\xF3" "digo de ativa\xE7\xE3o alterado com sucesso.",
                         {}});
    }
    return steps;
}

// Runs the steps.  error_record() reads CodigoErro; requests() gives the request
// payloads the simulator recorded since the walk began, one per line.
template <class ErrorRecordOf>
void run_command_walk(const std::vector<CommandStep>& steps, ErrorRecordOf error_record,
                      const std::function<std::vector<std::string>()>& requests) {
    for (size_t i = 0; i < steps.size(); ++i) {
        const CommandStep& step = steps[i];
        SCOPED_TRACE(step.what);
        const std::string response = text(step.call());
        if (step.response_is_prefix)
            EXPECT_TRUE(starts_with(response, step.response)) << response;
        else
            EXPECT_EQ(response, step.response);
        auto record = error_record();
        EXPECT_EQ(record.code, 0);
        if (step.error_text.empty())
            EXPECT_TRUE(record.text_area_zero) << record.text;
        else
            EXPECT_EQ(record.text, step.error_text);
        std::vector<std::string> recorded = requests();
        ASSERT_EQ(recorded.size(), i + 1) << "one request per command";
        EXPECT_EQ(recorded[i], step.request);
        if (step.more) step.more(response);
    }
}

// The log of the walk: neither activation code anywhere in the file, and the
// requests that carried one still readable around a mask that says nothing of
// the code's length.
inline void expect_codes_masked_in_log(const std::string& log) {
    ASSERT_FALSE(log.empty()) << "no log file";
    EXPECT_EQ(log.find(kActivationCode), std::string::npos) << log;
    EXPECT_EQ(log.find(kNewActivationCode), std::string::npos) << log;

    std::vector<LogEntry> entries = parse_log(log);
    int ativar = 0, trocar = 0;
    std::string mask;
    for (const LogEntry& e : entries) {
        const std::vector<std::string> f = fields(e.text);
        if (f.size() < 2 || f[0].size() != 6 || !all_digits(f[0])) continue;
        if (f[1] == "AtivarSAT") {
            ++ativar;
            ASSERT_EQ(f.size(), 6u) << e.text;
            EXPECT_TRUE(f[2] == "1" || f[2] == "2") << e.text;
            EXPECT_EQ(f[4], kIssuerCnpj) << e.text;
            EXPECT_TRUE(f[5] == "35" || f[5] == "05") << e.text;
            if (mask.empty()) mask = f[3];
            EXPECT_EQ(f[3], mask) << e.text;
        } else if (f[1] == "TrocarCodigoDeAtivacaoSAT") {
            ++trocar;
            ASSERT_EQ(f.size(), 6u) << e.text;
            if (mask.empty()) mask = f[2];
            EXPECT_EQ(f[2], mask) << e.text;
            EXPECT_EQ(f[3], "1") << e.text;
            EXPECT_EQ(f[4], mask) << e.text;
            EXPECT_EQ(f[5], mask) << e.text;
        } else if (f[1] == "BloquearSAT" || f[1] == "ExtrairLogs" || f[1] == "ConsultarNumeroSessao") {
            ASSERT_GE(f.size(), 3u) << e.text;
            EXPECT_EQ(f[2], mask) << e.text;
        }
    }
    EXPECT_EQ(ativar, 2) << "the AtivarSAT requests are in the log";
    EXPECT_EQ(trocar, 2) << "the TrocarCodigoDeAtivacaoSAT requests are in the log";
    EXPECT_FALSE(mask.empty());
}

// ---------------------------------------------------------------- the sale

// What a sale and its cancellation need from the test program.
struct SaleContext {
    std::string sale_xml;            // examples/venda.xml
    std::string cancellation_xml;    // examples/cancelamento.xml, "$LAST_KEY" for the sale's key
    int first_session = 0;           // sessions first_session .. first_session + 7
    // The simulator's request record (--record) since the test began, raw:
    // multi-line documents stay whole.
    std::function<std::string()> record;
};

// On a simulator that is activated with kActivationCode: a sale, its session
// lookup, its cancellation, a second cancellation that fails, the device log,
// and a sale with a wrong code.  Checks the responses, the decoded documents,
// the last-error texts and the requests the device received.
template <class Lib, class ErrorRecordOf>
void sale_and_cancellation(Lib& lib, ErrorRecordOf error_record, const SaleContext& c) {
    ASSERT_FALSE(c.sale_xml.empty()) << "no sale document";
    ASSERT_FALSE(c.cancellation_xml.empty()) << "no cancellation document";
    const std::string code = kActivationCode;
    int s = c.first_session;

    // The sale.
    const int sale_session = s++;
    const std::string sale = text(lib.EnviarDadosVenda(sale_session, code.c_str(), c.sale_xml.c_str()));
    std::vector<std::string> f = fields(sale);
    ASSERT_EQ(f.size(), 12u) << sale;
    EXPECT_EQ(f[0], session_text(sale_session));
    EXPECT_EQ(f[1], "06000");
    EXPECT_EQ(f[2], "0000");
    EXPECT_EQ(f[3], "Emitido com sucesso + conte\xFA" "do notas.");
    EXPECT_EQ(f[4], "");
    EXPECT_EQ(f[5], "");
    EXPECT_TRUE(all_digits(f[7]) && f[7].size() == 14) << f[7];
    const std::string sale_key = f[8];
    EXPECT_TRUE(is_access_key(sale_key)) << sale_key;
    EXPECT_EQ(f[9], "10.00");
    EXPECT_EQ(f[10], "");  // <dest/>: no buyer
    EXPECT_FALSE(f[11].empty());
    auto record = error_record();
    EXPECT_EQ(record.code, 0);
    EXPECT_EQ(record.text, "Codigo: 06000.\nEmitido com sucesso + conte\xFA" "do notas.");

    // Base64ToAscii: the signed CF-e alone, nothing of the fields behind it.
    const std::string cfe = text(lib.Base64ToAscii());
    EXPECT_EQ(cfe, base64_decode(f[6]));
    EXPECT_TRUE(starts_with(cfe, "<?xml") || starts_with(cfe, "<CFe")) << cfe.substr(0, 80);
    EXPECT_NE(cfe.find("Id=\"" + sale_key + "\""), std::string::npos) << cfe;
    EXPECT_NE(cfe.find("<CFe>"), std::string::npos) << "the root tag as sent, without attributes";
    EXPECT_NE(cfe.find("<xProd>Caf"), std::string::npos);
    EXPECT_TRUE(ends_with(cfe, "</CFe>") || ends_with(cfe, "</CFe>\n")) << cfe.substr(cfe.size() - 40);

    // What the device received: the code, the compressed length, and (decompressed
    // by the simulator) the document with a bare root tag.
    {
        const std::string sent = c.record();
        const std::string head = at_session(sale_session, "EnviarDadosVenda|" + code + "|<binary n=");
        size_t at = sent.find(head);
        ASSERT_NE(at, std::string::npos) << sent.substr(0, 300);
        EXPECT_EQ(at, 0u) << "the sale is the first request of the test";
        at += head.size();
        size_t close = sent.find('>', at);
        ASSERT_NE(close, std::string::npos);
        const std::string n = sent.substr(at, close - at);
        EXPECT_TRUE(all_digits(n) && n != "0") << n;
        const std::string expected = bare_root_tag(c.sale_xml);
        EXPECT_NE(expected, c.sale_xml) << "the sample's root tag has attributes";
        EXPECT_EQ(sent.substr(close + 1, expected.size() + 1), expected + "\n");
    }

    // The device keeps the reply of that session with its decompressed part: it
    // must be what the library put in fields 7 to 12.
    {
        const int lookup = s++;
        EXPECT_EQ(text(lib.ConsultarNumeroSessao(lookup, code.c_str(), sale_session)), sale);
    }
    // The last fiscal session: the sale's reply, its own session number, and its CF-e.
    {
        const int last = s++;
        EXPECT_EQ(text(lib.ConsultarUltimaSessaoFiscal(last, code.c_str())), sale);
        EXPECT_EQ(text(lib.Base64ToAscii()), cfe);
        EXPECT_TRUE(error_record().text_area_zero);
        EXPECT_NE(c.record().find(at_session(last, "ConsultarUltimaSessaoFiscal|" + code + "\n")),
                  std::string::npos);
    }

    // The cancellation.
    std::string cancellation_xml = c.cancellation_xml;
    const size_t placeholder = cancellation_xml.find("$LAST_KEY");
    ASSERT_NE(placeholder, std::string::npos);
    cancellation_xml.replace(placeholder, 9, sale_key);
    const int cancel_session = s++;
    const std::string cancelled = text(lib.CancelarUltimaVenda(cancel_session, code.c_str(), sale_key.c_str(),
                                                               cancellation_xml.c_str()));
    const std::string cancelled_message = "Cupom cancelado com sucesso + conte\xFA" "do CF-e-SAT cancelado.";
    f = fields(cancelled);
    ASSERT_EQ(f.size(), 12u) << cancelled;
    EXPECT_EQ(f[0], session_text(cancel_session));
    EXPECT_EQ(f[1], "07000");
    EXPECT_EQ(f[2], "0000");
    EXPECT_EQ(f[3], cancelled_message);
    EXPECT_TRUE(is_access_key(f[8])) << f[8];
    EXPECT_NE(f[8], sale_key);
    EXPECT_EQ(f[9], "10.00");
    record = error_record();
    EXPECT_EQ(record.code, 0);
    EXPECT_EQ(record.text, "Codigo: 07000.\n" + cancelled_message);
    const std::string canc = text(lib.Base64ToAscii());
    EXPECT_EQ(canc, base64_decode(f[6]));
    EXPECT_NE(canc.find("<CFeCanc"), std::string::npos) << canc.substr(0, 200);
    EXPECT_NE(canc.find("chCanc=\"" + sale_key + "\""), std::string::npos) << canc;
    EXPECT_TRUE(ends_with(canc, "</CFeCanc>")) << canc.substr(canc.size() > 40 ? canc.size() - 40 : 0);
    {
        const int last = s++;
        EXPECT_EQ(text(lib.ConsultarUltimaSessaoFiscal(last, code.c_str())), cancelled);
        EXPECT_EQ(text(lib.Base64ToAscii()), canc);
    }
    EXPECT_NE(c.record().find(at_session(cancel_session, "CancelarUltimaVenda|" + code + "|" + sale_key + "|" +
                                                             cancellation_xml + "\n")),
              std::string::npos)
        << "the cancellation request as sent";

    // Cancelled already: a failed payload command, the result buffer is empty.
    const int again = s++;
    EXPECT_EQ(text(lib.CancelarUltimaVenda(again, code.c_str(), sale_key.c_str(), cancellation_xml.c_str())),
              at_session(again, "07002|0000|Cupom inv\xE1lido|||"));
    EXPECT_EQ(text(lib.Base64ToAscii()), "");
    EXPECT_EQ(error_record().text, "Codigo: 07002.\nCupom inv\xE1lido");

    // The device log, which has the sale and the cancellation in it.
    const int logs = s++;
    const std::string log_reply = text(lib.ExtrairLogs(logs, code.c_str()));
    f = fields(log_reply);
    ASSERT_EQ(f.size(), 6u) << log_reply;
    EXPECT_EQ(f[1], "15000");
    const std::string device_log = text(lib.Base64ToAscii());
    EXPECT_EQ(device_log, base64_decode(f[5]));
    EXPECT_NE(device_log.find("|SAT|info|EnviarDadosVenda 06000\n"), std::string::npos) << device_log;
    EXPECT_NE(device_log.find("|SAT|info|CancelarUltimaVenda 07000\n"), std::string::npos) << device_log;

    // A sale the device refuses: its reply as sent, and no document.
    const int refused = s++;
    const std::string wrong_code = "C\xF3" "digo de ativa\xE7\xE3o inv\xE1lido";
    EXPECT_EQ(text(lib.EnviarDadosVenda(refused, "87654321", c.sale_xml.c_str())),
              at_session(refused, "06001|0000|" + wrong_code + "|||"));
    EXPECT_EQ(text(lib.Base64ToAscii()), "");
    record = error_record();
    EXPECT_EQ(record.code, 0);
    EXPECT_EQ(record.text, "Codigo: 06001.\n" + wrong_code);
}

// The log of the sale: the document as given and as sent, and no activation code.
inline void expect_sale_log(const std::string& log, const std::string& sale_xml) {
    ASSERT_FALSE(log.empty()) << "no log file";
    EXPECT_EQ(log.find(kActivationCode), std::string::npos) << "the activation code is in the log";
    EXPECT_EQ(log.find("87654321"), std::string::npos) << "the wrong code is in the log";
    int as_given = 0, as_sent = 0;
    for (const LogEntry& e : parse_log(log)) {
        if (e.text == with_crlf(sale_xml)) ++as_given;
        if (e.text == with_crlf(bare_root_tag(sale_xml))) ++as_sent;
    }
    EXPECT_EQ(as_given, 2) << "two sales, each logged as given";
    EXPECT_EQ(as_sent, 2) << "and as sent";
}

}  // namespace torvex::e2e
