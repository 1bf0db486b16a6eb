// SPDX-License-Identifier: MIT
// A call into a module whose calling convention is not known (32-bit Windows).
#pragma once

#include <cstdint>

namespace torvex {

// Calls function with the count 4-byte words as its arguments, from a stack
// pointer saved before the call and put back after it, so that the stack is
// right whether the function removed its arguments (stdcall) or left them
// (cdecl).  *stack_change gets how far the function moved the stack pointer
// (0 or 4 * count for those two); the result is the function's own (EAX).
extern "C" int torvex_stack_safe_call(void* function, const uint32_t* words, uint32_t count,
                                      int32_t* stack_change);

}  // namespace torvex
