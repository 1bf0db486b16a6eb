// SPDX-License-Identifier: MIT
// The Windows backends' decisions that are plain rules on numbers and text: the
// calling convention a zlib.dll showed on 32-bit Windows, and what is a named
// pipe and when its other end has gone.
#include <gtest/gtest.h>

#include "platform/win32/pipe_names.h"
#include "platform/win32/stack_convention.h"

namespace torvex::testing {
namespace {

TEST(StackConvention, TheStackChangeOverACallTellsTheConvention) {
    struct Case {
        int64_t change;
        uint32_t words;
        CallConvention expected;
    };
    const Case cases[] = {
        {0, 5, CallConvention::caller_pops},    // compress2, cdecl
        {20, 5, CallConvention::callee_pops},   // compress2, stdcall
        {32, 8, CallConvention::callee_pops},   // deflateInit2_, stdcall
        {4, 1, CallConvention::callee_pops},    // deflateEnd, stdcall
        {0, 1, CallConvention::caller_pops},    // deflateEnd, cdecl
        {16, 5, CallConvention::unrecognised},  // one word short
        {24, 5, CallConvention::unrecognised},  // one word too many
        {-4, 2, CallConvention::unrecognised},  // pushed instead of popped
        {0, 0, CallConvention::not_seen},       // nothing to tell them apart
    };
    for (const Case& c : cases) {
        EXPECT_EQ(convention_of_stack_change(c.change, c.words), c.expected)
            << c.change << " bytes over a call of " << c.words << " words";
    }
}

TEST(PipeNames, APipeIsAPathUnderTheLocalPipeFolder) {
    for (const char* path : {"\\\\.\\pipe\\torvex-sim", "\\\\.\\PIPE\\sat", "\\\\.\\Pipe\\a"})
        EXPECT_TRUE(is_pipe_path(path)) << path;
    for (const char* path : {"\\\\.\\COM7", "COM7", "\\\\.\\pipe\\", "\\\\server\\pipe\\sat",
                             "\\\\.\\pipes\\sat", "pipe\\sat", ""})
        EXPECT_FALSE(is_pipe_path(path)) << path;
}

TEST(PipeNames, ABrokenOrDisconnectedPipeIsADeviceGone) {
    for (uint32_t code : {109u, 232u, 233u}) EXPECT_TRUE(is_pipe_gone_error(code)) << code;
    // Not a cancelled read (the read time-out), a busy pipe or one not there.
    for (uint32_t code : {0u, 2u, 231u, 995u, 997u, 1460u})
        EXPECT_FALSE(is_pipe_gone_error(code)) << code;
}

}  // namespace
}  // namespace torvex::testing
