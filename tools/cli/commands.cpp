#include "commands.h"

#include <cstdint>
#include <cstring>

#include "platform.h"
#include "torvex.h"

namespace torvex::cli {

namespace {

using Values = std::vector<CallValue>;
constexpr Param S = Param::kSession;
constexpr Param I = Param::kInt;
constexpr Param T = Param::kText;

const char* c(const Values& v, size_t i) { return v[i].text.c_str(); }
int n(const Values& v, size_t i) { return v[i].number; }

CallOutcome outcome(const char* text) {
    CallOutcome out;
    if (text) {
        out.has_text = true;
        out.text = text;
    }
    return out;
}

CallOutcome outcome(int value) {
    CallOutcome out;
    out.number = value;
    return out;
}

// GetPortaSAT and GetMapaPortasSAT hand over a block the caller frees.
CallOutcome owned_outcome(char* block) {
    CallOutcome out = outcome(block);
    platform::release_block(block);
    return out;
}

template <typename CodigoErro>
CallOutcome record_outcome(CodigoErro codigo_erro) {
    unsigned char record[TORVEX_ERROR_RECORD_SIZE + 1] = {};
    codigo_erro(reinterpret_cast<char*>(record));
    CallOutcome out;
    uint32_t code = 0;
    for (int i = 0; i < 4; ++i) code |= static_cast<uint32_t>(record[i]) << (8 * i);
    out.number = static_cast<int>(code);
    out.has_text = true;
    const char* text = reinterpret_cast<char*>(record) + 4;
    out.text.assign(text, strnlen(text, TORVEX_ERROR_RECORD_SIZE - 4));
    return out;
}

// The export's own type comes from torvex.h, calling convention included, so a
// call here cannot disagree with the library's declaration.
#define EXPORT(name) reinterpret_cast<decltype(&::name)>(f)
#define CALL(name, ...) [](void* f, const Values& v) { (void)v; return outcome(EXPORT(name)(__VA_ARGS__)); }
#define CALL_OWNED(name, ...) [](void* f, const Values& v) { return owned_outcome(EXPORT(name)(__VA_ARGS__)); }
#define CALL_VOID(name, ...) [](void* f, const Values& v) { EXPORT(name)(__VA_ARGS__); return CallOutcome{}; }

// Time limits: the library's own, fixed per command (ConfiguraTimeout changes none).
const std::vector<CommandEntry> kTable = {
    {"AbreSerialSAT", {I, I, I, I, I}, 1, Returns::kInt, false,
     "PORT UNUSED UNUSED UNUSED UNUSED", 0,
     CALL(AbreSerialSAT, n(v, 0), n(v, 1), n(v, 2), n(v, 3), n(v, 4))},
    {"ConsultarSAT", {S}, 1, Returns::kResponse, false, "SESSION", 2000,
     CALL(ConsultarSAT, n(v, 0))},
    {"AssociarAssinatura", {S, T, T, T}, 4, Returns::kResponse, false,
     "SESSION CODE CNPJ_VALUES SIGNATURE", 900000,
     CALL(AssociarAssinatura, n(v, 0), c(v, 1), c(v, 2), c(v, 3))},
    {"AtivarSAT", {S, I, T, T, I}, 5, Returns::kResponse, false,
     "SESSION SUB_COMMAND CODE CNPJ STATE", 300000,
     CALL(AtivarSAT, n(v, 0), n(v, 1), c(v, 2), c(v, 3), n(v, 4))},
    {"AtualizarSoftwareSAT", {S, T}, 2, Returns::kResponse, false, "SESSION CODE", 1800000,
     CALL(AtualizarSoftwareSAT, n(v, 0), c(v, 1))},
    {"BloquearSAT", {S, T}, 2, Returns::kResponse, false, "SESSION CODE", 300000,
     CALL(BloquearSAT, n(v, 0), c(v, 1))},
    {"CancelarUltimaVenda", {S, T, T, T}, 4, Returns::kResponse, true,
     "SESSION CODE ACCESS_KEY CANCELLATION_XML", 10000,
     CALL(CancelarUltimaVenda, n(v, 0), c(v, 1), c(v, 2), c(v, 3))},
    {"ComunicarCertificadoICPBRASIL", {S, T, T}, 3, Returns::kResponse, false,
     "SESSION CODE CERTIFICATE", 300000,
     CALL(ComunicarCertificadoICPBRASIL, n(v, 0), c(v, 1), c(v, 2))},
    {"ConfigurarInterfaceDeRede", {S, T, T}, 3, Returns::kResponse, false,
     "SESSION CODE NETWORK_XML", 20000,
     CALL(ConfigurarInterfaceDeRede, n(v, 0), c(v, 1), c(v, 2))},
    {"ConsultarNumeroSessao", {S, T, I}, 3, Returns::kResponse, false,
     "SESSION CODE SESSION_TO_LOOK_UP", 20000,
     CALL(ConsultarNumeroSessao, n(v, 0), c(v, 1), n(v, 2))},
    {"ConsultarStatusOperacional", {S, T}, 2, Returns::kResponse, false, "SESSION CODE", 2000,
     CALL(ConsultarStatusOperacional, n(v, 0), c(v, 1))},
    {"DesbloquearSAT", {S, T}, 2, Returns::kResponse, false, "SESSION CODE", 20000,
     CALL(DesbloquearSAT, n(v, 0), c(v, 1))},
    {"EnviarDadosVenda", {S, T, T}, 3, Returns::kResponse, true, "SESSION CODE SALE_XML", 8000,
     CALL(EnviarDadosVenda, n(v, 0), c(v, 1), c(v, 2))},
    {"ExtrairLogs", {S, T}, 2, Returns::kResponse, true, "SESSION CODE", 20000,
     CALL(ExtrairLogs, n(v, 0), c(v, 1))},
    {"GetPortaSAT", {T, S, T}, 3, Returns::kOwnedBlock, false, "SERIAL_NUMBER SESSION CODE", 0,
     CALL_OWNED(GetPortaSAT, c(v, 0), n(v, 1), c(v, 2))},
    {"TesteFimAFim", {S, T, T}, 3, Returns::kResponse, false, "SESSION CODE SALE_XML", 20000,
     CALL(TesteFimAFim, n(v, 0), c(v, 1), c(v, 2))},
    {"TrocarCodigoDeAtivacao", {S, T, I, T, T}, 5, Returns::kResponse, false,
     "SESSION CODE OPTION NEW_CODE CONFIRMATION", 120000,
     CALL(TrocarCodigoDeAtivacao, n(v, 0), c(v, 1), n(v, 2), c(v, 3), c(v, 4))},
    {"CodigoErro", {}, 0, Returns::kErrorRecord, false, "", 0,
     [](void* f, const Values&) { return record_outcome(EXPORT(CodigoErro)); }},
    {"CloseSerial", {}, 0, Returns::kInt, false, "", 0, CALL(CloseSerial)},
    {"GeraNumeroSessao", {}, 0, Returns::kInt, false, "", 0, CALL(GeraNumeroSessao)},
    {"ConfiguraTimeout", {I}, 1, Returns::kNothing, false, "MILLISECONDS", 0,
     CALL_VOID(ConfiguraTimeout, n(v, 0))},
    {"ArquivoLog", {T}, 1, Returns::kNothing, false, "LOG_FILE", 0,
     CALL_VOID(ArquivoLog, c(v, 0))},
    {"Base64ToAscii", {}, 0, Returns::kDocument, false, "", 0, CALL(Base64ToAscii)},
    {"GetMapaPortasSAT", {T}, 1, Returns::kOwnedBlock, false, "CODE", 0,
     CALL_OWNED(GetMapaPortasSAT, c(v, 0))},
};

#undef CALL_VOID
#undef CALL_OWNED
#undef CALL
#undef EXPORT

size_t index_of(const char* name) {
    for (size_t i = 0; i < kTable.size(); ++i)
        if (std::strcmp(kTable[i].name, name) == 0) return i;
    return kTable.size();
}

}  // namespace

const std::vector<CommandEntry>& command_table() { return kTable; }

const CommandEntry* find_command(const std::string& name) {
    size_t i = index_of(name.c_str());
    return i < kTable.size() ? &kTable[i] : nullptr;
}

LoadedLibrary::~LoadedLibrary() {
    if (handle_) platform::close_library(handle_);
}

bool LoadedLibrary::load(const std::string& path, std::string& error) {
    handle_ = platform::open_library(path, error);
    if (!handle_) return false;
    exports_.assign(kTable.size(), nullptr);
    std::string missing;
    for (size_t i = 0; i < kTable.size(); ++i) {
        exports_[i] = platform::find_export(handle_, kTable[i].name);
        if (!exports_[i]) missing += std::string(missing.empty() ? "" : ", ") + kTable[i].name;
    }
    if (!missing.empty()) {
        error = path + " lacks the export(s): " + missing;
        platform::close_library(handle_);
        handle_ = nullptr;
        return false;
    }
    return true;
}

CallOutcome LoadedLibrary::call(const CommandEntry& entry, const std::vector<CallValue>& values) const {
    std::vector<CallValue> full = values;
    full.resize(entry.params.size());  // left-out optional values count as 0 / ""
    return entry.invoke(exports_[&entry - kTable.data()], full);
}

void LoadedLibrary::error_record(int& code, std::string& text) const {
    CallOutcome out = call(*find_command("CodigoErro"), {});
    code = out.number;
    text = out.text;
}

std::string LoadedLibrary::document() const {
    return call(*find_command("Base64ToAscii"), {}).text;
}

int LoadedLibrary::new_session() const {
    return call(*find_command("GeraNumeroSessao"), {}).number;
}

}  // namespace torvex::cli
