// SPDX-License-Identifier: MIT
// Which calling convention a 32-bit function turned out to have, from how far
// the stack pointer moved over the call: a cdecl function leaves its arguments
// for the caller to remove, a stdcall one removes them itself.  Plain numbers,
// so that the rule is also checked off Windows.
#pragma once

#include <cstdint>

#include "platform/services.h"

namespace torvex {

// stack_change: the stack pointer after the call less the one the function was
// called with, in bytes; argument_words: the 4-byte arguments pushed.
inline CallConvention convention_of_stack_change(int64_t stack_change, uint32_t argument_words) {
    if (argument_words == 0) return CallConvention::not_seen;  // both leave the stack alike
    if (stack_change == 0) return CallConvention::caller_pops;
    if (stack_change == int64_t{4} * argument_words) return CallConvention::callee_pops;
    return CallConvention::unrecognised;
}

}  // namespace torvex
