// Exchanges of the real torvex.dll under Wine: \\.\COMn opened by Wine on the
// pty of torvex-sim (dosdevices/comN), the failure forms, the log file.
#include <windows.h>

#include <chrono>

#include "wine_fixture.h"

namespace torvex::e2e {
namespace {

const std::string kSatReply123 = "000123|08000|SAT em opera\xE7\xE3o||";
// Wine cannot read a pty's modem lines; the DLL logs that and goes on.
const std::string kModemStatusEntry = "GetCommModemStatus() Failed!\r\r\n";

using WineExchangeTest = WineTest;

TEST_F(WineExchangeTest, ConsultarSat) {
    TORVEX_NEED_SIM(com, "normal");
    const size_t before = sim_requests("normal").size();
    const size_t seq_before = sim_sequence_bytes("normal").size();
    select_port(com);
    EXPECT_EQ(text(dll.ConsultarSAT(123)), kSatReply123);
    ErrorRecord r = error_record();
    EXPECT_TRUE(r.returned_same_pointer);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.text, kSatReply123);
    EXPECT_EQ(text(dll.ConsultarSAT(124)).substr(0, 13), "000124|08000|");
    EXPECT_EQ(requests_since("normal", before),
              (std::vector<std::string>{"000123|ConsultarSAT", "000124|ConsultarSAT"}));
    // A freshly loaded DLL starts its sequence bytes at 0.
    EXPECT_EQ(sequence_bytes_since("normal", seq_before), (std::vector<int>{0, 1}));
}

TEST_F(WineExchangeTest, ConsultarStatusOperacional) {
    TORVEX_NEED_SIM(com, "normal");
    select_port(com);
    std::string response = text(dll.ConsultarStatusOperacional(4567, "12345678"));
    std::vector<std::string> f = fields(response);
    ASSERT_EQ(f.size(), 28u) << response;
    EXPECT_EQ(f[0], "004567");
    EXPECT_EQ(f[1], "10000");
    EXPECT_EQ(f[2], "Resposta com Sucesso");
    EXPECT_EQ(f[5], "900004019");
    EXPECT_EQ(f[13], "CONECTADO");
    ErrorRecord r = error_record();
    EXPECT_EQ(r.code, 0);
    EXPECT_TRUE(r.text_area_zero) << r.text;
}

// COM301 has no dosdevices link, and above 256 Wine maps no /dev/ttyS either.
TEST_F(WineExchangeTest, PortFailureForm) {
    select_port(301);
    EXPECT_EQ(text(dll.ConsultarStatusOperacional(55, "12345678")), kPortFailure);
    ErrorRecord r = error_record();
    EXPECT_EQ(r.code, 0);
    EXPECT_TRUE(r.text_area_zero) << r.text;
    EXPECT_EQ(text(dll.ConsultarSAT(56)), kPortFailure);
    EXPECT_EQ(error_record().text, kPortFailure);  // ConsultarSAT copies its response
}

TEST_F(WineExchangeTest, TimeoutForm) {
    TORVEX_NEED_SIM(com, "silent");
    const size_t before = sim_requests("silent").size();
    select_port(com);
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(text(dll.ConsultarStatusOperacional(321, "12345678")), timeout_form(321));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
    ErrorRecord r = error_record();
    EXPECT_EQ(r.code, 0);
    EXPECT_TRUE(r.text_area_zero) << r.text;
    EXPECT_EQ(requests_since("silent", before).size(), 1u);
}

TEST_F(WineExchangeTest, LogFileThroughArquivoLog) {
    TORVEX_NEED_SIM(com, "normal");
    DeleteFileA("wine-sat.log");
    select_port(com);
    dll.ArquivoLog("wine-sat.log");  // relative: the current directory
    EXPECT_EQ(text(dll.ConsultarSAT(123)), kSatReply123);
    std::string log = read_file("wine-sat.log");
    bool ok = false;
    std::vector<LogEntry> entries = parse_log(log, &ok);
    ASSERT_TRUE(ok) << log;
    EXPECT_TRUE(every_lf_after_cr(log)) << log;
    std::vector<std::string> texts;
    for (const LogEntry& e : entries)
        if (e.text != kModemStatusEntry) texts.push_back(e.text);
    const std::string device = "\\\\.\\COM" + std::to_string(com);
    EXPECT_EQ(texts, (std::vector<std::string>{"porta: ", device, "\r\r\n", "000123|ConsultarSAT",
                                               kSatReply123}));

    // A name of 100 characters is refused; the log stays where it was.
    const std::string too_long = std::string(96, 'x') + ".log";
    dll.ArquivoLog(too_long.c_str());
    dll.ConsultarSAT(124);
    EXPECT_FALSE(file_exists(too_long.substr(0, 99)));
    EXPECT_NE(read_file("wine-sat.log").find("000124|ConsultarSAT"), std::string::npos);
    dll.ArquivoLog("");
    DeleteFileA("wine-sat.log");
}

}  // namespace
}  // namespace torvex::e2e
