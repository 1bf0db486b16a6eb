// SPDX-License-Identifier: MIT
#include <cstdlib>
#include <cstring>
#include <string>

#include "exports_fixture.h"
#include "library_fixture.h"

namespace torvex::testing {
namespace {

// Load and unload of the process-wide instance, on fakes.
class LifecycleTest : public ::testing::Test {
protected:
    // Runs before the members are destroyed, so the process-wide instance is gone while the fakes
    // it works on still exist. Tests that have already unloaded come through here a second time.
    void TearDown() override { unload_library(); }
    FakePlatform fakes;
};

TEST_F(LifecycleTest, LoadAndUnloadWithNoCallReleaseOnlyTheBuffers) {
    load_library(fakes.platform());
    ASSERT_NE(loaded_library(), nullptr);
    EXPECT_TRUE(loaded_library()->engine.ready());
    unload_library();
    EXPECT_EQ(loaded_library(), nullptr);
    EXPECT_EQ(fakes.modules.loads, 0);
    EXPECT_EQ(fakes.modules.releases, 0);
    EXPECT_EQ(fakes.port.opens, 0);
    EXPECT_EQ(fakes.port.closes, 0);
}

TEST_F(LifecycleTest, UnloadClosesAnOpenPort) {
    load_library(fakes.platform());
    // Selects the port without opening it, which is why the test opens it itself on the next line.
    AbreSerialSAT(3, 0, 0, 0, 0);
    ASSERT_TRUE(loaded_library()->link.OpenSatPort());  // e.g. mid-exchange on another thread
    unload_library();
    EXPECT_EQ(fakes.port.closes, 1);
    EXPECT_FALSE(fakes.port.has_handle());
}

TEST_F(LifecycleTest, UnloadReleasesZlibOnceLoaded) {
    load_library(fakes.platform());
    unsigned char out[16];
    loaded_library()->zlib.compress("abc", 3, out, sizeof out);  // the first use loads it
    ASSERT_TRUE(loaded_library()->zlib.loaded());
    unload_library();
    EXPECT_EQ(fakes.modules.releases, 1);
}

TEST_F(LifecycleTest, LoadedAgainStartsFromZero) {
    load_library(fakes.platform());
    ArquivoLog("sat.log");
    AbreSerialSAT(3, 0, 0, 0, 0);
    // The command fails at the write, which leaves both an error code and an advanced sequence
    // number for the reload to clear.
    fakes.port.fail_write = true;
    ConsultarSAT(1);
    ASSERT_EQ(loaded_library()->last_error.code(), 0x8001);
    ASSERT_EQ(loaded_library()->engine.next_sequence(), 1);
    unload_library();

    // Written after the first unload. Loading does not read it: the log name is still empty below,
    // until the first entry is written.
    fakes.files.files["sattavio.ini"] = "GeraArqLog=1\r\nNomeArqLog=ini.log\r\n";
    load_library(fakes.platform());
    Library& lib = *loaded_library();
    EXPECT_EQ(lib.last_error.code(), 0);
    EXPECT_STREQ(lib.link.selected_name(), "");
    EXPECT_EQ(lib.engine.next_sequence(), 0);
    EXPECT_STREQ(lib.log.file_name(), "");
    lib.log.write("first");  // reads the configuration file again
    EXPECT_STREQ(lib.log.file_name(), "ini.log");
}

// exit() runs the unload while the host's other threads go on: one inside a call
// keeps the instance, its buffers and its port; calls that start after it see no
// library.  The unload that comes once nothing is inside frees everything.
TEST_F(LifecycleTest, UnloadDuringACallFreesNothingAndTurnsLaterCallsAway) {
    load_library(fakes.platform());
    AbreSerialSAT(3, 0, 0, 0, 0);
    ASSERT_TRUE(loaded_library()->link.OpenSatPort());
    {
        CallInFlight inside;  // another thread, mid-exchange
        ASSERT_NE(inside.library(), nullptr);
        EXPECT_FALSE(unload_library());
        EXPECT_NE(loaded_library(), nullptr);
        EXPECT_TRUE(loaded_library()->engine.ready());
        EXPECT_TRUE(fakes.port.has_handle());
        EXPECT_EQ(GeraNumeroSessao(), 0);
        EXPECT_EQ(ConsultarSAT(1), nullptr);
    }
    EXPECT_TRUE(unload_library());
    EXPECT_EQ(loaded_library(), nullptr);
    EXPECT_EQ(fakes.port.closes, 1);
}

// Working buffers that cannot be had: the fifth-from-last, ..., the last fails.
int g_allocations_left = 0;
// The count is tested before it is lowered: starting at 2, two calls get memory and the third gets
// null. It then stays negative, so later calls fail too.
void* failing_allocator(size_t n) { return g_allocations_left-- > 0 ? std::malloc(n) : nullptr; }

TEST(WorkingBuffers, AnyFailedAllocationMeansRefusal) {
    for (int succeed = 0; succeed < 5; ++succeed) {
        SCOPED_TRACE(succeed);
        FakePlatform fakes;
        Library library(fakes.platform());
        // With a port selected, the missing open further down is due to the refused buffers and
        // not to a missing port.
        library.link.select_port_number(3);
        g_allocations_left = succeed;
        EXPECT_FALSE(library.engine.allocate_buffers(failing_allocator));
        EXPECT_FALSE(library.engine.ready());
        library.engine.ExchangeCommand("ConsultarSAT", 9, RequestParameters::none(),
                                       library.response_area(), 2000);
        // rfind with position 0 can match only at the start, so this is a prefix test. Session 9
        // appears padded to six digits.
        EXPECT_EQ(std::string(library.response).rfind("000009|9999|", 0), 0u);
        EXPECT_EQ(fakes.port.opens, 0);
        library.unload();  // the blocks that were had go back (LeakSanitizer watches)
    }
}

TEST_F(LifecycleTest, CommandWithoutBuffersAnswersTheRefusalForm) {
    load_library(fakes.platform());
    AbreSerialSAT(3, 0, 0, 0, 0);
    // Takes the buffers away from an instance that is otherwise loaded, so the exported function
    // gets as far as the engine and must still return a text.
    loaded_library()->engine.release_buffers();
    const char* response = ConsultarSAT(5);
    ASSERT_NE(response, nullptr);
    EXPECT_EQ(std::string(response).rfind("000005|9999|Mem\xF3ria insuficiente", 0), 0u);
    EXPECT_EQ(fakes.port.opens, 0);
}

TEST_F(LifecycleTest, LibraryUnloadReleasesBuffers) {
    // A local instance, separate from the process-wide one, so load() and unload() are exercised
    // directly.
    Library library(fakes.platform());
    ASSERT_TRUE(library.load());
    library.unload();
    EXPECT_FALSE(library.engine.ready());
    library.unload();  // nothing left to release: harmless
}

}  // namespace
}  // namespace torvex::testing
