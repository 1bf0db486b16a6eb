// SPDX-License-Identifier: MIT
#include "commands.h"

#include <cstdint>
#include <cstring>

#include "torvex_command_table.h"
#include "platform.h"
#include "torvex.h"

namespace torvex::cli {

namespace {

using Values = std::vector<CallValue>;
// One-letter names let a table row read like the export's own signature: {I, I, I, I, I} is five
// ints.
constexpr Param S = Param::kSession;
constexpr Param I = Param::kInt;
constexpr Param T = Param::kText;

// The pointer is borrowed from the vector, so it holds only while that call's values live. The
// index is unchecked: LoadedLibrary::call() first sizes the vector to the entry's parameter count.
const char* c(const Values& v, size_t i) { return v[i].text.c_str(); }
int n(const Values& v, size_t i) { return v[i].number; }

// Overload resolution picks this one for exports that return char*, and the int one below for the
// rest. The text is copied, so the outcome survives whatever the library later does with its
// buffer. A null pointer leaves has_text false, which keeps it apart from an empty text.
CallOutcome outcome(const char* text) {
    CallOutcome out;
    if (text) {
        out.has_text = true;
        out.text = text;
    }
    return out;
}

// has_text stays false, so a caller can tell a number from a text.
CallOutcome outcome(int value) {
    CallOutcome out;
    out.number = value;
    return out;
}

// GetPortaSAT and GetMapaPortasSAT hand over a block the caller frees.
CallOutcome owned_outcome(char* block) {
    // The copy has to come before the release; after it the block may no longer be read.
    CallOutcome out = outcome(block);
    platform::release_block(block);
    return out;
}

// A template, so that the function pointer keeps the exact type EXPORT gives it, calling
// convention included.
template <typename CodigoErro>
CallOutcome record_outcome(CodigoErro codigo_erro) {
    // Zeroed and one byte longer than the record, so bytes the export leaves alone read as 0.
    unsigned char record[TORVEX_ERROR_RECORD_SIZE + 1] = {};
    codigo_erro(reinterpret_cast<char*>(record));
    CallOutcome out;
    uint32_t code = 0;
    // The code is the first four bytes, lowest first: 2C 01 00 00 gives 0x12C, which is 300.
    // Building it unsigned keeps the top byte from being shifted into a sign bit.
    for (int i = 0; i < 4; ++i) code |= static_cast<uint32_t>(record[i]) << (8 * i);
    out.number = static_cast<int>(code);
    out.has_text = true;
    const char* text = reinterpret_cast<char*>(record) + 4;
    // The length is bounded by what remains after the code, so a text that fills the record with
    // no terminator still ends at the record's edge.
    out.text.assign(text, strnlen(text, TORVEX_ERROR_RECORD_SIZE - 4));
    return out;
}

// The export's own type comes from torvex.h, calling convention included, so a
// call here cannot disagree with the library's declaration.
#define EXPORT(name) reinterpret_cast<decltype(&::name)>(f)
// The lambda captures nothing, so it converts to the plain function pointer that CommandEntry
// holds. The (void)v is for exports without arguments, such as CloseSerial, where v would
// otherwise go unused.
#define CALL(name, ...) [](void* f, const Values& v) { (void)v; return outcome(EXPORT(name)(__VA_ARGS__)); }
#define CALL_OWNED(name, ...) [](void* f, const Values& v) { return owned_outcome(EXPORT(name)(__VA_ARGS__)); }
#define CALL_VOID(name, ...) [](void* f, const Values& v) { EXPORT(name)(__VA_ARGS__); return CallOutcome{}; }

using Invoke = CallOutcome (*)(void*, const Values&);

// A SAT command's entry from the library's own row of it: the parameters after
// the session, the time limit (fixed: ConfiguraTimeout changes none), which
// parameters are secrets, whether the reply leaves a document.
CommandEntry sat_command(CommandId id, const char* name, const char* summary, Invoke invoke) {
    const CommandRow& row = command_row(id);
    // The session is always parameter 0. The 0 after it is only a placeholder for required, which
    // is set once the row's fields have been added.
    CommandEntry entry{name,    {S}, 0, Returns::kResponse, row.payload.payload != Payload::none,
                       summary, row.time_limit_ms, 0u, invoke};
    for (size_t i = 0; i < row.parameters.field_count; ++i) {
        const ParameterField& field = row.parameters.fields[i];
        entry.params.push_back(field.kind == FieldKind::number ? I : T);
        // Bit 0 belongs to the session, which the library's row does not list, hence the + 1: a
        // secret in field 0 sets bit 1, mask 2.
        if (field.secret) entry.secret_parameters |= 1u << (i + 1);
    }
    // Every parameter of a SAT command must be given, unlike AbreSerialSAT, which needs one of its
    // five.
    entry.required = entry.params.size();
    return entry;
}

// One spelling serves as the CommandId, the name looked up in the library and the declaration used
// for the call. A misspelt name therefore fails to compile instead of failing at run time.
#define SAT(name, summary, ...) \
    sat_command(CommandId::name, #name, summary, CALL(name, __VA_ARGS__))

// The other exports make no exchange of their own, or not through the table
// (the probing exports); none of them has a time limit.
const std::vector<CommandEntry> kTable = {
    {"AbreSerialSAT", {I, I, I, I, I}, 1, Returns::kInt, false,
     "PORT UNUSED UNUSED UNUSED UNUSED", 0, 0u,
     CALL(AbreSerialSAT, n(v, 0), n(v, 1), n(v, 2), n(v, 3), n(v, 4))},
    SAT(ConsultarSAT, "SESSION", n(v, 0)),
    SAT(AssociarAssinatura, "SESSION CODE CNPJ_VALUES SIGNATURE", n(v, 0), c(v, 1), c(v, 2),
        c(v, 3)),
    SAT(AtivarSAT, "SESSION SUB_COMMAND CODE CNPJ STATE", n(v, 0), n(v, 1), c(v, 2), c(v, 3),
        n(v, 4)),
    SAT(AtualizarSoftwareSAT, "SESSION CODE", n(v, 0), c(v, 1)),
    SAT(BloquearSAT, "SESSION CODE", n(v, 0), c(v, 1)),
    SAT(CancelarUltimaVenda, "SESSION CODE ACCESS_KEY CANCELLATION_XML", n(v, 0), c(v, 1),
        c(v, 2), c(v, 3)),
    SAT(ComunicarCertificadoICPBRASIL, "SESSION CODE CERTIFICATE", n(v, 0), c(v, 1), c(v, 2)),
    SAT(ConfigurarInterfaceDeRede, "SESSION CODE NETWORK_XML", n(v, 0), c(v, 1), c(v, 2)),
    SAT(ConsultarNumeroSessao, "SESSION CODE SESSION_TO_LOOK_UP", n(v, 0), c(v, 1), n(v, 2)),
    SAT(ConsultarStatusOperacional, "SESSION CODE", n(v, 0), c(v, 1)),
    SAT(DesbloquearSAT, "SESSION CODE", n(v, 0), c(v, 1)),
    SAT(EnviarDadosVenda, "SESSION CODE SALE_XML", n(v, 0), c(v, 1), c(v, 2)),
    SAT(ExtrairLogs, "SESSION CODE", n(v, 0), c(v, 1)),
    {"GetPortaSAT", {T, S, T}, 3, Returns::kOwnedBlock, false, "SERIAL_NUMBER SESSION CODE", 0,
     1u << 2, CALL_OWNED(GetPortaSAT, c(v, 0), n(v, 1), c(v, 2))},
    SAT(TesteFimAFim, "SESSION CODE SALE_XML", n(v, 0), c(v, 1), c(v, 2)),
    SAT(TrocarCodigoDeAtivacao, "SESSION CODE OPTION NEW_CODE CONFIRMATION", n(v, 0), c(v, 1),
        n(v, 2), c(v, 3), c(v, 4)),
    {"CodigoErro", {}, 0, Returns::kErrorRecord, false, "", 0, 0u,
     [](void* f, const Values&) { return record_outcome(EXPORT(CodigoErro)); }},
    {"CloseSerial", {}, 0, Returns::kInt, false, "", 0, 0u, CALL(CloseSerial)},
    {"GeraNumeroSessao", {}, 0, Returns::kInt, false, "", 0, 0u, CALL(GeraNumeroSessao)},
    {"ConfiguraTimeout", {I}, 1, Returns::kNothing, false, "MILLISECONDS", 0, 0u,
     CALL_VOID(ConfiguraTimeout, n(v, 0))},
    {"ArquivoLog", {T}, 1, Returns::kNothing, false, "LOG_FILE", 0, 0u,
     CALL_VOID(ArquivoLog, c(v, 0))},
    {"Base64ToAscii", {}, 0, Returns::kDocument, false, "", 0, 0u, CALL(Base64ToAscii)},
    {"GetMapaPortasSAT", {T}, 1, Returns::kOwnedBlock, false, "CODE", 0, 1u << 0,
     CALL_OWNED(GetMapaPortasSAT, c(v, 0))},
    SAT(ConsultarUltimaSessaoFiscal, "SESSION CODE", n(v, 0), c(v, 1)),
};

#undef SAT
#undef CALL_VOID
#undef CALL_OWNED
#undef CALL
#undef EXPORT

// Exports added after the first 24: a library of that release lacks them, and
// is still usable for every other command.
bool optional_export(const char* name) { return std::strcmp(name, "ConsultarUltimaSessaoFiscal") == 0; }

// Matches the exact name, case included. The table's size means not found, so callers must compare
// before indexing.
size_t index_of(const char* name) {
    for (size_t i = 0; i < kTable.size(); ++i)
        if (std::strcmp(kTable[i].name, name) == 0) return i;
    return kTable.size();
}

}  // namespace

const std::vector<CommandEntry>& command_table() { return kTable; }

// The pointer leads into the table itself and stays valid for the whole run. lacks() and call()
// depend on that, since they work out an entry's index from its address.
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
    path_ = path;
    // One slot for each table row, in the same order; a slot left null marks an export the library
    // does not have.
    exports_.assign(kTable.size(), nullptr);
    std::string missing;
    for (size_t i = 0; i < kTable.size(); ++i) {
        exports_[i] = platform::find_export(handle_, kTable[i].name);
        // The loop goes on after a miss, so the message names every missing export at once. The
        // optional one just keeps its null slot.
        if (!exports_[i] && !optional_export(kTable[i].name))
            missing += std::string(missing.empty() ? "" : ", ") + kTable[i].name;
    }
    if (!missing.empty()) {
        error = path + " lacks the export(s): " + missing;
        platform::close_library(handle_);
        // Cleared so that the destructor does not close the same handle again.
        handle_ = nullptr;
        return false;
    }
    return true;
}

std::string LoadedLibrary::lacks(const CommandEntry& entry) const {
    // The index is the entry's distance from the start of the table, so the entry must be a
    // reference into command_table(). A copy of an entry would give a meaningless index.
    if (exports_[&entry - kTable.data()]) return "";
    return path_ + " lacks " + entry.name +
           " (a library of 24 exports, older than this client): use the library from this "
           "client's own zip or package";
}

CallOutcome LoadedLibrary::call(const CommandEntry& entry, const std::vector<CallValue>& values) const {
    void* address = exports_[&entry - kTable.data()];
    if (!address) return CallOutcome{};  // an export the library lacks (lacks() says so)
    std::vector<CallValue> full = values;
    // The invoke lambdas index without checks, so the vector must match the parameter count
    // exactly. AbreSerialSAT given only 5 is called with 5, 0, 0, 0, 0; surplus values are cut
    // off.
    full.resize(entry.params.size());  // left-out optional values count as 0 / ""
    return entry.invoke(address, full);
}

void LoadedLibrary::error_record(int& code, std::string& text) const {
    // The lookup can be dereferenced unchecked because CodigoErro is a row of the table, and
    // load() refuses a library without it.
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
