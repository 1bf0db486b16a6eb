#include "commands.h"

#include <cstdlib>
#include <cstring>
#include <dlfcn.h>

#include "torvex.h"

namespace torvex::cli {

namespace {

using Values = std::vector<CallValue>;
constexpr Param S = Param::kSession;
constexpr Param I = Param::kInt;
constexpr Param T = Param::kText;

template <typename Function>
Function as(void* address) {
    return reinterpret_cast<Function>(address);
}

const char* c(const Values& v, size_t i) { return v[i].text.c_str(); }
int n(const Values& v, size_t i) { return v[i].number; }

CallOutcome text_result(const char* text) {
    CallOutcome out;
    if (text) {
        out.has_text = true;
        out.text = text;
    }
    return out;
}

// GetPortaSAT and GetMapaPortasSAT hand over a block the caller frees.
CallOutcome owned_result(char* block) {
    CallOutcome out = text_result(block);
    std::free(block);
    return out;
}

CallOutcome int_result(int value) {
    CallOutcome out;
    out.number = value;
    return out;
}

CallOutcome record_result(char* (*codigo_erro)(char*)) {
    unsigned char record[TORVEX_ERROR_RECORD_SIZE + 1] = {};
    codigo_erro(reinterpret_cast<char*>(record));
    CallOutcome out;
    uint32_t code = 0;
    for (int i = 0; i < 4; ++i) code |= static_cast<uint32_t>(record[i]) << (8 * i);
    out.number = static_cast<int>(code);
    out.has_text = true;
    out.text.assign(reinterpret_cast<char*>(record) + 4,
                    strnlen(reinterpret_cast<char*>(record) + 4, TORVEX_ERROR_RECORD_SIZE - 4));
    return out;
}

const std::vector<CommandEntry> kTable = {
    {"AbreSerialSAT", {I, I, I, I, I}, 1, Returns::kInt, false, "PORT UNUSED UNUSED UNUSED UNUSED",
     [](void* f, const Values& v) {
         return int_result(as<int (*)(int, int, int, int, int)>(f)(n(v, 0), n(v, 1), n(v, 2),
                                                                  n(v, 3), n(v, 4)));
     }},
    {"ConsultarSAT", {S}, 1, Returns::kResponse, false, "SESSION",
     [](void* f, const Values& v) { return text_result(as<char* (*)(int)>(f)(n(v, 0))); }},
    {"AssociarAssinatura", {S, T, T, T}, 4, Returns::kResponse, false,
     "SESSION CODE CNPJ_VALUES SIGNATURE",
     [](void* f, const Values& v) {
         return text_result(as<char* (*)(int, const char*, const char*, const char*)>(f)(
             n(v, 0), c(v, 1), c(v, 2), c(v, 3)));
     }},
    {"AtivarSAT", {S, I, T, T, I}, 5, Returns::kResponse, false,
     "SESSION SUB_COMMAND CODE CNPJ STATE",
     [](void* f, const Values& v) {
         return text_result(as<char* (*)(int, int, const char*, const char*, int)>(f)(
             n(v, 0), n(v, 1), c(v, 2), c(v, 3), n(v, 4)));
     }},
    {"AtualizarSoftwareSAT", {S, T}, 2, Returns::kResponse, false, "SESSION CODE",
     [](void* f, const Values& v) {
         return text_result(as<char* (*)(int, const char*)>(f)(n(v, 0), c(v, 1)));
     }},
    {"BloquearSAT", {S, T}, 2, Returns::kResponse, false, "SESSION CODE",
     [](void* f, const Values& v) {
         return text_result(as<char* (*)(int, const char*)>(f)(n(v, 0), c(v, 1)));
     }},
    {"CancelarUltimaVenda", {S, T, T, T}, 4, Returns::kResponse, true,
     "SESSION CODE ACCESS_KEY CANCELLATION_XML",
     [](void* f, const Values& v) {
         return text_result(as<char* (*)(int, const char*, const char*, const char*)>(f)(
             n(v, 0), c(v, 1), c(v, 2), c(v, 3)));
     }},
    {"ComunicarCertificadoICPBRASIL", {S, T, T}, 3, Returns::kResponse, false,
     "SESSION CODE CERTIFICATE",
     [](void* f, const Values& v) {
         return text_result(
             as<char* (*)(int, const char*, const char*)>(f)(n(v, 0), c(v, 1), c(v, 2)));
     }},
    {"ConfigurarInterfaceDeRede", {S, T, T}, 3, Returns::kResponse, false,
     "SESSION CODE NETWORK_XML",
     [](void* f, const Values& v) {
         return text_result(
             as<char* (*)(int, const char*, const char*)>(f)(n(v, 0), c(v, 1), c(v, 2)));
     }},
    {"ConsultarNumeroSessao", {S, T, I}, 3, Returns::kResponse, false,
     "SESSION CODE SESSION_TO_LOOK_UP",
     [](void* f, const Values& v) {
         return text_result(as<char* (*)(int, const char*, int)>(f)(n(v, 0), c(v, 1), n(v, 2)));
     }},
    {"ConsultarStatusOperacional", {S, T}, 2, Returns::kResponse, false, "SESSION CODE",
     [](void* f, const Values& v) {
         return text_result(as<char* (*)(int, const char*)>(f)(n(v, 0), c(v, 1)));
     }},
    {"DesbloquearSAT", {S, T}, 2, Returns::kResponse, false, "SESSION CODE",
     [](void* f, const Values& v) {
         return text_result(as<char* (*)(int, const char*)>(f)(n(v, 0), c(v, 1)));
     }},
    {"EnviarDadosVenda", {S, T, T}, 3, Returns::kResponse, true, "SESSION CODE SALE_XML",
     [](void* f, const Values& v) {
         return text_result(
             as<char* (*)(int, const char*, const char*)>(f)(n(v, 0), c(v, 1), c(v, 2)));
     }},
    {"ExtrairLogs", {S, T}, 2, Returns::kResponse, true, "SESSION CODE",
     [](void* f, const Values& v) {
         return text_result(as<char* (*)(int, const char*)>(f)(n(v, 0), c(v, 1)));
     }},
    {"GetPortaSAT", {T, S, T}, 3, Returns::kOwnedBlock, false, "SERIAL_NUMBER SESSION CODE",
     [](void* f, const Values& v) {
         return owned_result(
             as<char* (*)(const char*, int, const char*)>(f)(c(v, 0), n(v, 1), c(v, 2)));
     }},
    {"TesteFimAFim", {S, T, T}, 3, Returns::kResponse, false, "SESSION CODE SALE_XML",
     [](void* f, const Values& v) {
         return text_result(
             as<char* (*)(int, const char*, const char*)>(f)(n(v, 0), c(v, 1), c(v, 2)));
     }},
    {"TrocarCodigoDeAtivacao", {S, T, I, T, T}, 5, Returns::kResponse, false,
     "SESSION CODE OPTION NEW_CODE CONFIRMATION",
     [](void* f, const Values& v) {
         return text_result(
             as<char* (*)(int, const char*, int, const char*, const char*)>(f)(
                 n(v, 0), c(v, 1), n(v, 2), c(v, 3), c(v, 4)));
     }},
    {"CodigoErro", {}, 0, Returns::kErrorRecord, false, "",
     [](void* f, const Values&) { return record_result(as<char* (*)(char*)>(f)); }},
    {"CloseSerial", {}, 0, Returns::kInt, false, "",
     [](void* f, const Values&) { return int_result(as<int (*)()>(f)()); }},
    {"GeraNumeroSessao", {}, 0, Returns::kInt, false, "",
     [](void* f, const Values&) { return int_result(as<int (*)()>(f)()); }},
    {"ConfiguraTimeout", {I}, 1, Returns::kNothing, false, "MILLISECONDS",
     [](void* f, const Values& v) {
         as<void (*)(int)>(f)(n(v, 0));
         return CallOutcome{};
     }},
    {"ArquivoLog", {T}, 1, Returns::kNothing, false, "LOG_FILE",
     [](void* f, const Values& v) {
         as<void (*)(const char*)>(f)(c(v, 0));
         return CallOutcome{};
     }},
    {"Base64ToAscii", {}, 0, Returns::kDocument, false, "",
     [](void* f, const Values&) { return text_result(as<char* (*)()>(f)()); }},
    {"GetMapaPortasSAT", {T}, 1, Returns::kOwnedBlock, false, "CODE",
     [](void* f, const Values& v) { return owned_result(as<char* (*)(const char*)>(f)(c(v, 0))); }},
};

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
    if (handle_) dlclose(handle_);
}

bool LoadedLibrary::load(const std::string& path, std::string& error) {
    // A bare name would make dlopen search the system paths; we mean that file.
    std::string file = path.find('/') == std::string::npos ? "./" + path : path;
    handle_ = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
        const char* why = dlerror();
        error = "cannot load " + path + ": " + (why ? why : "unknown error");
        return false;
    }
    exports_.assign(kTable.size(), nullptr);
    std::string missing;
    for (size_t i = 0; i < kTable.size(); ++i) {
        exports_[i] = dlsym(handle_, kTable[i].name);
        if (!exports_[i]) missing += std::string(missing.empty() ? "" : ", ") + kTable[i].name;
    }
    if (!missing.empty()) {
        error = path + " lacks the export(s): " + missing;
        dlclose(handle_);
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
    CallOutcome out = call(*find_command("Base64ToAscii"), {});
    return out.text;
}

int LoadedLibrary::new_session() const {
    return call(*find_command("GeraNumeroSessao"), {}).number;
}

}  // namespace torvex::cli
