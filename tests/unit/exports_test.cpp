// SPDX-License-Identifier: MIT
#include <cstring>
#include <functional>
#include <new>
#include <string>

#include "exports_fixture.h"

namespace torvex::testing {
namespace {

// Drives the C exports against a library loaded on fakes and checks what a host sees: return
// values, the error record, the log and the port. AbreSerialSAT only stores a port choice; a
// command such as ConsultarSAT then opens the port, so tests that need one select it first.
// Effects are read back from the fakes or from the loaded Library, which the fixture loads before
// a test and unloads after it. The two plain TESTs do without the fixture: one plugs in its own
// debugger before loading, the other needs no library loaded.
const std::string kPortError = "Erro ao tentar abrir a porta de comunicacao!!";

// Takes the size explicitly because the record holds zero bytes: a string built from the pointer
// alone would end inside the code, or be empty for code 0.
std::string record_of(char* record) { return std::string(record, TORVEX_ERROR_RECORD_SIZE); }

TEST_F(ExportsTest, CodigoErroBeforeAnyCall) {
    // The 8 spare bytes and the 0x55 fill show both that the whole record is written, as zeros,
    // and that the byte just behind it is left alone.
    char record[TORVEX_ERROR_RECORD_SIZE + 8];
    std::memset(record, 0x55, sizeof record);
    EXPECT_EQ(CodigoErro(record), record);
    EXPECT_EQ(record_of(record), std::string(TORVEX_ERROR_RECORD_SIZE, '\0'));
    EXPECT_EQ(record[TORVEX_ERROR_RECORD_SIZE], 0x55);
}

TEST_F(ExportsTest, CodigoErroAfterAFailedWrite) {
    AbreSerialSAT(3, 0, 0, 0, 0);
    fakes.port.fail_write = true;
    ConsultarSAT(123);

    char record[TORVEX_ERROR_RECORD_SIZE];
    CodigoErro(record);
    const std::string code("\x01\x80\x00\x00", 4);  // 32769, little-endian
    // Four code bytes, then 800 bytes of text padded with zeros: the 45 characters of the message
    // leave 755 zeros. A stale tail in the caller's buffer would break the comparison.
    EXPECT_EQ(record_of(record), code + kPortError +
                                     std::string(800 - kPortError.size(), '\0'));
    // Copying out changes nothing.
    char again[TORVEX_ERROR_RECORD_SIZE];
    CodigoErro(again);
    EXPECT_EQ(record_of(again), record_of(record));
}

// Throws where the engine shows its request: the command fails inside the library.
class ThrowingSink final : public TextSink {
public:
    void write(const char*) override { throw std::bad_alloc(); }
};

// Loads and unloads by hand, since the debugger has to be in the platform before load_library
// receives it. The sink and the fakes are locals declared before the load, so they outlive the
// unload on the last line.
TEST(ExportFallback, CommandFailingInsideTheLibraryStillReturnsTheFailureForm) {
    FakePlatform fakes;
    ThrowingSink debugger;
    Platform platform = fakes.platform();
    platform.debugger = &debugger;
    load_library(platform);
    ArquivoLog("sat.log");
    AbreSerialSAT(3, 0, 0, 0, 0);

    // The answer keeps the reply's shape: the session padded to six digits (7 gives 000007), then
    // 9999 and a text. The literal is split after \xED because the following "d" is a hex digit
    // and would be read as part of the escape.
    EXPECT_EQ(std::string(ConsultarSAT(7)),
              "000007|9999|Erro interno da biblioteca: o comando n\xE3o foi conclu\xED" "do");
    // The port guard closed the port; the fallback logs nothing of its own.
    EXPECT_FALSE(fakes.port.has_handle());
    EXPECT_EQ(fakes.files.files["sat.log"].find("9999"), std::string::npos);
    unload_library();
}

TEST_F(ExportsTest, CodigoErroWithNullReturnsNull) { EXPECT_EQ(CodigoErro(nullptr), nullptr); }

TEST_F(ExportsTest, AbreSerialSatSelectsForTheNextCommandOnly) {
    ArquivoLog("sat.log");
    // A code other than zero is planted first, so that a call that cleared the record would show
    // up as well as one that set it.
    library().last_error.set(1, "kept");
    EXPECT_EQ(AbreSerialSAT(3, 7, 8, 9, 10), 0);
    EXPECT_EQ(fakes.port.opens, 0);
    EXPECT_EQ(library().last_error.code(), 1);  // record left alone
    EXPECT_EQ(log_of("sat.log"), "");           // no log entry

    // A number whose name does not fit: refused, the selection stays COM3.
    EXPECT_EQ(AbreSerialSAT(1000000, 0, 0, 0, 0), 0);
    // Both AbreSerialSAT calls return 0, so the result does not tell a refusal from a success.
    // Only the path that the next command opens does, and comparing the whole list also proves
    // that there was exactly one open.
    fakes.port.reply_with(reply_frame("000001|08000|ok"));
    ConsultarSAT(1);
    EXPECT_EQ(fakes.port.opened_paths, std::vector<std::string>{"\\\\.\\COM3"});
}

TEST_F(ExportsTest, CloseSerialWithNothingOpen) {
    AbreSerialSAT(3, 0, 0, 0, 0);
    EXPECT_EQ(CloseSerial(), 0);
    EXPECT_EQ(fakes.port.closes, 0);
    EXPECT_STREQ(library().link.selected_name(), "COM3");
}

TEST_F(ExportsTest, CloseSerialClosesAnOpenPort) {
    AbreSerialSAT(3, 0, 0, 0, 0);
    // Opened through the link directly, because AbreSerialSAT by itself leaves the port closed and
    // CloseSerial would then return 0.
    ASSERT_TRUE(library().link.OpenSatPort());
    EXPECT_EQ(CloseSerial(), 1);
    EXPECT_FALSE(fakes.port.has_handle());
    EXPECT_FALSE(library().link.is_open());
}

TEST_F(ExportsTest, ConfiguraTimeoutChangesNoLimit) {
    AbreSerialSAT(3, 0, 0, 0, 0);
    ConsultarSAT(1);
    // No reply is queued, so the number of reads after the write shows how long the command
    // waited. The counter runs on across commands: an unchanged limit adds the same number again
    // and gives exactly twice the first count.
    const int reads = fakes.port.reads_after_write;
    ConfiguraTimeout(60000);
    ConsultarSAT(1);
    EXPECT_EQ(fakes.port.reads_after_write, 2 * reads);
}

// ArquivoLog.

TEST_F(ExportsTest, ArquivoLogReplacesLongNameByShortExactly) {
    ArquivoLog("D:\\logs\\long.log");
    ArquivoLog("D:\\a.log");
    // A short name copied over a longer one without its end would leave the old tail behind, which
    // the exact comparison catches.
    EXPECT_STREQ(library().log.file_name(), "D:\\a.log");
    ConsultarSAT(1);  // no port: fails, but logs
    EXPECT_FALSE(log_of("D:\\a.log").empty());
    // Asks with count() because log_of() indexes the map and would create the very entry whose
    // absence is checked.
    EXPECT_EQ(fakes.files.files.count("D:\\logs\\long.log"), 0u);
}

TEST_F(ExportsTest, ArquivoLogBeforeAnyEntryMeansIniNeverRead) {
    // This text would switch logging to ini.log if it were read for the log's name, so the missing
    // ini.log below is a real proof.
    ini("GeraArqLog=1\r\nNomeArqLog=ini.log\r\n");
    AbreSerialSAT(3, 0, 0, 0, 0);  // with no port chosen, the opener reads it for PortaSAT
    ArquivoLog("sat.log");
    ConsultarSAT(1);
    ConsultarSAT(2);
    // Read once for the drain's EsperaAntesDoEnvio, not again while it is unchanged;
    // never for the log's name.
    EXPECT_EQ(fakes.files.prefix_reads, 1);
    EXPECT_EQ(fakes.files.files.count("ini.log"), 0u);
}

TEST_F(ExportsTest, ArquivoLogEmptySwitchesOffAndIniIsReadAgain) {
    ArquivoLog("sat.log");
    ArquivoLog("");
    // No port is chosen, so the command fails and has something to log. With the name emptied,
    // that entry must not reach sat.log.
    ConsultarSAT(1);
    EXPECT_EQ(fakes.files.files.count("sat.log"), 0u);
    EXPECT_GT(fakes.files.identity_checks, 0);

    ini("GeraArqLog=1\r\nNomeArqLog=ini.log\r\n");
    ConsultarSAT(2);
    EXPECT_STREQ(library().log.file_name(), "ini.log");
    EXPECT_NE(log_of("ini.log").find("Erro ao tentar abrir a porta"), std::string::npos);
}

TEST_F(ExportsTest, ArquivoLogNullSwitchesOff) {
    ArquivoLog("sat.log");
    ArquivoLog(nullptr);
    EXPECT_STREQ(library().log.file_name(), "");
}

TEST_F(ExportsTest, ArquivoLogRefusesANameThatDoesNotFit) {
    ArquivoLog("sat.log");
    // 100 characters are one too many, as 99 is the longest name that fits. A refusal keeps the
    // old name and is itself logged there; the check on the first 99 characters rules out a
    // silently shortened name.
    const std::string long_name(100, 'n');
    ArquivoLog(long_name.c_str());
    EXPECT_STREQ(library().log.file_name(), "sat.log");
    EXPECT_EQ(fakes.files.files.count(long_name.substr(0, 99)), 0u);
    EXPECT_NE(log_of("sat.log").find("recusado"), std::string::npos);
}

TEST_F(ExportsTest, UnwritableLogDirectoryLeavesEveryCallWorking) {
    ArquivoLog("missing/dir/sat.log");
    fakes.files.unwritable = {"missing/dir/sat.log"};
    AbreSerialSAT(3, 0, 0, 0, 0);
    fakes.port.reply_with(reply_frame("000001|08000|SAT em opera\xE7\xE3o||"));
    EXPECT_STREQ(ConsultarSAT(1), "000001|08000|SAT em opera\xE7\xE3o||");
    char record[TORVEX_ERROR_RECORD_SIZE];
    CodigoErro(record);
    // The first byte is the low byte of the code, so a lost log entry has not been recorded as an
    // error.
    EXPECT_EQ(record[0], 0);
    EXPECT_TRUE(fakes.files.files.count("missing/dir/sat.log") == 0);
}

TEST(ExportsNotLoaded, AnswerWithoutALibrary) {
    ASSERT_EQ(loaded_library(), nullptr);
    // Only the first byte is set to 1. With a library loaded and no error CodigoErro would zero
    // it; without one the pointer comes back and the buffer stays as it was.
    char record[TORVEX_ERROR_RECORD_SIZE] = {1};
    EXPECT_EQ(CodigoErro(record), record);
    EXPECT_EQ(record[0], 1);
    ArquivoLog("x.log");
    EXPECT_EQ(AbreSerialSAT(3, 0, 0, 0, 0), 0);
    EXPECT_EQ(CloseSerial(), 0);
}

}  // namespace
}  // namespace torvex::testing

namespace torvex::testing {
namespace {

// Two threads never interleave inside the library: every export takes the lock
// for its whole run, and leaves it on every way out.
TEST_F(ExportsTest, EveryExportRunsUnderTheLibraryLock) {
    AbreSerialSAT(3, 0, 0, 0, 0);
    char record[TORVEX_ERROR_RECORD_SIZE];
    // An export is checked only if it has a row here, so a new one needs its own. The name serves
    // only to label a failure.
    struct Call {
        const char* name;
        std::function<void()> run;
    } calls[] = {
        {"AbreSerialSAT", [] { AbreSerialSAT(3, 0, 0, 0, 0); }},
        {"AssociarAssinatura", [] { AssociarAssinatura(1, "c", "x", "y"); }},
        {"AtivarSAT", [] { AtivarSAT(1, 1, "c", "x", 35); }},
        {"AtualizarSoftwareSAT", [] { AtualizarSoftwareSAT(1, "c"); }},
        {"BloquearSAT", [] { BloquearSAT(1, "c"); }},
        {"CancelarUltimaVenda", [] { CancelarUltimaVenda(1, "c", "k", "<CFeCanc/>"); }},
        {"ComunicarCertificadoICPBRASIL", [] { ComunicarCertificadoICPBRASIL(1, "c", "x"); }},
        {"ConfigurarInterfaceDeRede", [] { ConfigurarInterfaceDeRede(1, "c", "x"); }},
        {"ConsultarNumeroSessao", [] { ConsultarNumeroSessao(1, "c", 2); }},
        {"ConsultarSAT", [] { ConsultarSAT(1); }},
        {"ConsultarStatusOperacional", [] { ConsultarStatusOperacional(1, "c"); }},
        {"ConsultarUltimaSessaoFiscal", [] { ConsultarUltimaSessaoFiscal(1, "c"); }},
        {"DesbloquearSAT", [] { DesbloquearSAT(1, "c"); }},
        {"EnviarDadosVenda", [] { EnviarDadosVenda(1, "c", "<CFe/>"); }},
        {"ExtrairLogs", [] { ExtrairLogs(1, "c"); }},
        {"TesteFimAFim", [] { TesteFimAFim(1, "c", "<CFe/>"); }},
        {"TrocarCodigoDeAtivacao", [] { TrocarCodigoDeAtivacao(1, "c", 1, "n", "n"); }},
        {"CodigoErro", [&record] { CodigoErro(record); }},
        {"CloseSerial", [] { CloseSerial(); }},
        {"GeraNumeroSessao", [] { GeraNumeroSessao(); }},
        {"GetPortaSAT", [] { std::free(GetPortaSAT("900004019", 1, "c")); }},
        {"GetMapaPortasSAT", [] { std::free(GetMapaPortasSAT("c")); }},
        {"ArquivoLog", [] { ArquivoLog(""); }},
        {"Base64ToAscii", [] { Base64ToAscii(); }},
    };
    for (const Call& call : calls) {
        SCOPED_TRACE(call.name);
        // Reset before each call, or the depth reached by an earlier export would satisfy the
        // check for a later one that takes no lock.
        fakes.process.max_lock_depth = 0;
        call.run();
        // At least 1 rather than exactly 1, which leaves room for nested locking; the depth of 0
        // afterwards shows that each lock taken was given back.
        EXPECT_GE(fakes.process.max_lock_depth, 1);
        EXPECT_EQ(fakes.process.lock_depth, 0);
    }
}

}  // namespace
}  // namespace torvex::testing
