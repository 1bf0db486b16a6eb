// SPDX-License-Identifier: MIT
// The DLL's export table as a POS program sees it: 25 undecorated names, the
// fixed ordinals 1 to 25, and on 32-bit Windows the standard calling convention
// (the callee removes its arguments; x64 has one convention only).
#include <windows.h>

#include <cstdint>
#include <map>
#include <set>

#include "wine_fixture.h"

namespace torvex::e2e {
namespace {

struct ExportEntry {
    const char* name;
    int ordinal;
    int arguments;  // 32-bit stack words
};

// The interface every caller is built against: never derive it from the build.
const ExportEntry kExports[] = {
    {"AbreSerialSAT", 1, 5},
    {"ConsultarSAT", 2, 1},
    {"AssociarAssinatura", 3, 4},
    {"AtivarSAT", 4, 5},
    {"AtualizarSoftwareSAT", 5, 2},
    {"BloquearSAT", 6, 2},
    {"CancelarUltimaVenda", 7, 4},
    {"ComunicarCertificadoICPBRASIL", 8, 3},
    {"ConfigurarInterfaceDeRede", 9, 3},
    {"ConsultarNumeroSessao", 10, 3},
    {"ConsultarStatusOperacional", 11, 2},
    {"DesbloquearSAT", 12, 2},
    {"EnviarDadosVenda", 13, 3},
    {"ExtrairLogs", 14, 2},
    {"GetPortaSAT", 15, 3},
    {"TesteFimAFim", 16, 3},
    {"TrocarCodigoDeAtivacao", 17, 5},
    {"CodigoErro", 18, 1},
    {"CloseSerial", 19, 0},
    {"GeraNumeroSessao", 20, 0},
    {"ConfiguraTimeout", 21, 1},
    {"ArquivoLog", 22, 1},
    {"Base64ToAscii", 23, 0},
    {"GetMapaPortasSAT", 24, 1},
    {"ConsultarUltimaSessaoFiscal", 25, 2},
};

using WineExportsTest = WineTest;

TEST_F(WineExportsTest, NamesAndOrdinalsGiveTheSameAddresses) {
    HMODULE m = dll.module();
    for (const ExportEntry& e : kExports) {
        FARPROC by_name = GetProcAddress(m, e.name);
        FARPROC by_ordinal = GetProcAddress(m, MAKEINTRESOURCEA(e.ordinal));
        EXPECT_NE(by_name, nullptr) << e.name;
        EXPECT_EQ(by_name, by_ordinal) << e.name << " @" << e.ordinal;
    }
    EXPECT_EQ(GetProcAddress(m, MAKEINTRESOURCEA(26)), nullptr);
    // Decorated forms must not be there: callers look the plain names up.
    EXPECT_EQ(GetProcAddress(m, "_ConsultarSAT@4"), nullptr);
    EXPECT_EQ(GetProcAddress(m, "ConsultarSAT@4"), nullptr);
}

// The export directory holds exactly the 25 names, no more.
TEST_F(WineExportsTest, ExportDirectoryHoldsExactlyTheInterface) {
    const BYTE* base = reinterpret_cast<const BYTE*>(dll.module());
    auto dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    ASSERT_EQ(dos->e_magic, IMAGE_DOS_SIGNATURE);
    // The headers of this program's own architecture: the DLL must match it.
    auto nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    ASSERT_EQ(nt->Signature, IMAGE_NT_SIGNATURE);
#ifdef _WIN64
    EXPECT_EQ(nt->FileHeader.Machine, IMAGE_FILE_MACHINE_AMD64);
#else
    EXPECT_EQ(nt->FileHeader.Machine, IMAGE_FILE_MACHINE_I386);
#endif
    const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    ASSERT_NE(dir.VirtualAddress, 0u);
    auto exports = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + dir.VirtualAddress);
    EXPECT_EQ(exports->Base, 1u);
    EXPECT_EQ(exports->NumberOfFunctions, 25u);
    ASSERT_EQ(exports->NumberOfNames, 25u);

    auto names = reinterpret_cast<const DWORD*>(base + exports->AddressOfNames);
    auto name_ordinals = reinterpret_cast<const WORD*>(base + exports->AddressOfNameOrdinals);
    std::map<std::string, int> found;
    for (DWORD i = 0; i < exports->NumberOfNames; ++i)
        found[reinterpret_cast<const char*>(base + names[i])] =
            static_cast<int>(exports->Base + name_ordinals[i]);
    std::map<std::string, int> expected;
    for (const ExportEntry& e : kExports) expected[e.name] = e.ordinal;
    EXPECT_EQ(found, expected);
}

#if defined(__GNUC__) && defined(__i386__)
// Pushes `count` words from args (the first one last, as C does), calls fn,
// stores its EAX in *result and returns how many bytes the call left on the
// stack: 0 when the callee removed its arguments, 4 * count for a cdecl callee.
extern "C" int __cdecl torvex_measure_call(const void* fn, const uint32_t* args, int count,
                                           uint32_t* result);
asm(R"(
    .text
    .globl _torvex_measure_call
_torvex_measure_call:
    pushl %ebp
    movl %esp, %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    movl 12(%ebp), %esi
    movl 16(%ebp), %ecx
    movl %esp, %edi
1:  testl %ecx, %ecx
    jz 2f
    decl %ecx
    pushl (%esi,%ecx,4)
    jmp 1b
2:  movl 8(%ebp), %eax
    call *%eax
    movl 20(%ebp), %ecx
    movl %eax, (%ecx)
    movl %edi, %eax
    subl %esp, %eax
    movl %edi, %esp
    popl %edi
    popl %esi
    popl %ebx
    popl %ebp
    ret
)");

extern "C" int __cdecl cdecl_three(int a, int b, int c) { return a + b + c; }
extern "C" int __stdcall stdcall_three(int a, int b, int c) { return a + b + c; }

TEST(StackMeasure, TellsTheConventionsApart) {
    const uint32_t args[] = {1, 2, 3};
    uint32_t result = 0;
    EXPECT_EQ(torvex_measure_call(reinterpret_cast<const void*>(&cdecl_three), args, 3, &result), 12);
    EXPECT_EQ(result, 6u);
    EXPECT_EQ(torvex_measure_call(reinterpret_cast<const void*>(&stdcall_three), args, 3, &result), 0);
    EXPECT_EQ(result, 6u);
}

TEST_F(WineExportsTest, EveryExportRemovesItsOwnArguments) {
    // Harmless arguments: a port with no device (every command fails at once),
    // empty texts, a record area for CodigoErro.
    static char empty[1] = "";
    static char record[TORVEX_ERROR_RECORD_SIZE];
    const uint32_t text = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(empty));
    const std::map<std::string, std::vector<uint32_t>> arguments = {
        {"AbreSerialSAT", {301, 0, 0, 0, 0}},
        {"ConsultarSAT", {1}},
        {"AssociarAssinatura", {1, text, text, text}},
        {"AtivarSAT", {1, 1, text, text, 35}},
        {"AtualizarSoftwareSAT", {1, text}},
        {"BloquearSAT", {1, text}},
        {"CancelarUltimaVenda", {1, text, text, text}},
        {"ComunicarCertificadoICPBRASIL", {1, text, text}},
        {"ConfigurarInterfaceDeRede", {1, text, text}},
        {"ConsultarNumeroSessao", {1, text, 1}},
        {"ConsultarStatusOperacional", {1, text}},
        {"DesbloquearSAT", {1, text}},
        {"EnviarDadosVenda", {1, text, text}},
        {"ExtrairLogs", {1, text}},
        {"GetPortaSAT", {text, 1, text}},
        {"TesteFimAFim", {1, text, text}},
        {"TrocarCodigoDeAtivacao", {1, text, 1, text, text}},
        {"CodigoErro", {static_cast<uint32_t>(reinterpret_cast<uintptr_t>(record))}},
        {"CloseSerial", {}},
        {"GeraNumeroSessao", {}},
        {"ConfiguraTimeout", {1000}},
        {"ArquivoLog", {text}},
        {"Base64ToAscii", {}},
        {"GetMapaPortasSAT", {text}},
        {"ConsultarUltimaSessaoFiscal", {1, text}},
    };
    for (const ExportEntry& e : kExports) {  // ordinal order: AbreSerialSAT comes first
        const std::vector<uint32_t>& args = arguments.at(e.name);
        ASSERT_EQ(static_cast<int>(args.size()), e.arguments) << e.name;
        const void* fn = reinterpret_cast<const void*>(GetProcAddress(dll.module(), e.name));
        ASSERT_NE(fn, nullptr) << e.name;
        uint32_t result = 0;
        int left = torvex_measure_call(fn, args.data(), e.arguments, &result);
        EXPECT_EQ(left, 0) << e.name << " left " << left << " bytes of its " << 4 * e.arguments
                           << " bytes of arguments on the stack";
        // The two probing exports hand out blocks the caller frees.
        if ((e.ordinal == 15 || e.ordinal == 24) && result)
            GlobalFree(reinterpret_cast<HGLOBAL>(static_cast<uintptr_t>(result)));
    }
}
#endif

}  // namespace
}  // namespace torvex::e2e
