// SPDX-License-Identifier: MIT
// torvex_stack_safe_call for 32-bit x86, in the two assembler forms of the
// compilers that build torvex.dll: GCC's (MinGW-w64, clang) and MSVC's.
// EBX, ESI, EDI and EBP survive the call in both conventions, so EBP finds
// the saved registers again whatever the function did to ESP.
#include "platform/win32/stack_safe_call.h"

#if defined(__i386__) || defined(_M_IX86)

#if defined(__GNUC__)

// The symbol is named in the declaration below, so that MinGW's leading
// underscore for C names does not matter.
extern "C" int torvex_stack_safe_call_impl(void*, const uint32_t*, uint32_t, int32_t*) __asm__(
    "torvex_stack_safe_call_impl");

__asm__(
    ".text\n"
    ".p2align 4\n"
    "torvex_stack_safe_call_impl:\n"
    "    pushl %ebp\n"
    "    movl %esp, %ebp\n"
    "    pushl %ebx\n"
    "    pushl %esi\n"
    "    pushl %edi\n"
    "    movl 12(%ebp), %esi\n"      // words
    "    movl 16(%ebp), %ecx\n"      // count
    "    leal 0(,%ecx,4), %eax\n"
    "    subl %eax, %esp\n"
    "    andl $-16, %esp\n"          // 16-byte aligned at the call
    "    xorl %edx, %edx\n"
    "1:  cmpl %ecx, %edx\n"
    "    jae 2f\n"
    "    movl (%esi,%edx,4), %eax\n"
    "    movl %eax, (%esp,%edx,4)\n"
    "    incl %edx\n"
    "    jmp 1b\n"
    "2:  movl %esp, %ebx\n"          // the stack pointer the function gets
    "    call *8(%ebp)\n"
    "    movl %esp, %ecx\n"
    "    subl %ebx, %ecx\n"
    "    movl 20(%ebp), %edx\n"      // stack_change
    "    movl %ecx, (%edx)\n"
    "    leal -12(%ebp), %esp\n"     // back where the registers were saved
    "    popl %edi\n"
    "    popl %esi\n"
    "    popl %ebx\n"
    "    popl %ebp\n"
    "    ret\n");

extern "C" int torvex_stack_safe_call(void* function, const uint32_t* words, uint32_t count,
                                      int32_t* stack_change) {
    return torvex_stack_safe_call_impl(function, words, count, stack_change);
}

#elif defined(_MSC_VER)

extern "C" __declspec(naked) int torvex_stack_safe_call(void*, const uint32_t*, uint32_t,
                                                        int32_t*) {
    __asm {
        push ebp
        mov ebp, esp
        push ebx
        push esi
        push edi
        mov esi, [ebp + 12]
        mov ecx, [ebp + 16]
        lea eax, [ecx * 4]
        sub esp, eax
        and esp, -16
        xor edx, edx
    copy_word:
        cmp edx, ecx
        jae call_it
        mov eax, [esi + edx * 4]
        mov [esp + edx * 4], eax
        inc edx
        jmp copy_word
    call_it:
        mov ebx, esp
        call dword ptr [ebp + 8]
        mov ecx, esp
        sub ecx, ebx
        mov edx, [ebp + 20]
        mov [edx], ecx
        lea esp, [ebp - 12]
        pop edi
        pop esi
        pop ebx
        pop ebp
        ret
    }
}

#else
#error "torvex_stack_safe_call needs GCC's or MSVC's inline assembler"
#endif

#endif  // 32-bit x86
