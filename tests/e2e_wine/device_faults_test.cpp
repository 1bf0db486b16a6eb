// SPDX-License-Identifier: MIT
// A device that misbehaves on the wire, under Wine: stray bytes, damaged frames,
// a reply late within its limit and a flood.  The cases are the native
// program's (device_faults_cases.h).  A line that drops is not shown here: Wine
// reads a pseudo-terminal whose other side has gone as a silent line.
#include <windows.h>

#include <string>

#include "e2e/cases/device_faults_cases.h"
#include "wine_fixture.h"

namespace torvex::e2e {
namespace {

class WineDeviceFaultTest : public WineTest {
protected:
    // The log of this test alone, in the driver's scratch folder.
    std::string log_to(const char* name) {
        DeleteFileA(name);
        dll.ArquivoLog(name);
        return name;
    }
};

TEST_F(WineDeviceFaultTest, StrayBytesBeforeTheReplyAreDropped) {
    TORVEX_NEED_SIM(com, "noise");
    select_port(com);
    expect_stray_bytes_dropped(dll, 5000, log_to("noise.log"));
}

TEST_F(WineDeviceFaultTest, AReplyWithABitFlippedIsRefused) {
    TORVEX_NEED_SIM(com, "corrupt");
    select_port(com);
    const std::string log = log_to("corrupt.log");
    expect_damaged_reply_refused(4444, [&] { return dll.ConsultarSAT(4444); }, log);
}

TEST_F(WineDeviceFaultTest, ASaleWhoseLengthFieldIsShortDecodesNothing) {
    TORVEX_NEED_SIM(com, "short-length");
    select_port(com);
    expect_damaged_sale_refused(dll, example("venda.xml"), log_to("short-length.log"));
}

TEST_F(WineDeviceFaultTest, RepliesWithinTheLimitAlwaysArrive) {
    TORVEX_NEED_SIM(com, "slow");
    select_port(com);
    expect_replies_within_the_limit_taken(dll, 6);
}

TEST_F(WineDeviceFaultTest, AFloodingDeviceIsCutAtTwiceTheLimitPlusTwoSeconds) {
    TORVEX_NEED_SIM(com, "flood");
    select_port(com);
    expect_flood_cut_at_twice_the_limit(dll, log_to("flood.log"));
}

}  // namespace
}  // namespace torvex::e2e
