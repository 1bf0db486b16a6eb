// SPDX-License-Identifier: MIT
// The zlib adapter: lazy loading, retry after a failed load, release at unload.
#include "commands/compression_adapter.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

#include "command_fixture.h"
#include "fakes/fake_platform.h"
#include "fakes/log_entries.h"

namespace torvex::testing {
namespace {

// Runs the adapter on a fake module loader without a library around it. Just compress2 and
// uncompress are registered, so these tests go through zlib's two whole-buffer functions unless a
// test adds the stream functions.
class Adapter : public ::testing::Test {
protected:
    void SetUp() override {
        modules.symbols["compress2"] = reinterpret_cast<void*>(&::compress2);
        modules.symbols["uncompress"] = reinterpret_cast<void*>(&::uncompress);
    }
    FakeModules modules;
    // Declared after modules because it is built on it: members are constructed in this order and
    // destroyed in reverse. The adapter sees later changes to modules, which is how the tests add
    // and remove entry points after construction.
    CompressionAdapter zlib{modules};
};

TEST_F(Adapter, RoundTripLoadsOnceAndReleasesOnce) {
    const std::string text = "<CFe><infCFe>" + std::string(3000, 'x') + "</infCFe></CFe>";
    std::string packed(4096, '\0'), unpacked(8192, '\0');
    ZlibOutcome c = zlib.compress(text.data(), text.size(), &packed[0], packed.size());
    ASSERT_TRUE(c.ok());
    // The input length is what compress reported, not the size of the buffer, whose remainder is
    // still zero bytes.
    ZlibOutcome d = zlib.decompress(packed.data(), c.length, &unpacked[0], unpacked.size());
    ASSERT_TRUE(d.ok());
    EXPECT_EQ(unpacked.substr(0, d.length), text);
    EXPECT_EQ(modules.loads, 1);

    zlib.release();
    // The second release must do nothing, so the loader's count stays at one.
    zlib.release();
    EXPECT_EQ(modules.releases, 1);
    EXPECT_FALSE(zlib.loaded());
    // Loaded again on the next use after a release.
    EXPECT_TRUE(zlib.compress(text.data(), text.size(), &packed[0], packed.size()).ok());
    EXPECT_EQ(modules.loads, 2);
}

// The reference stream comes from zlib directly. Its length variable goes in as the capacity,
// 1024, and comes back as the number of bytes written; both buffers are cut to their lengths
// before the comparison.
TEST_F(Adapter, CompressesAtLevelTwo) {
    const std::string text(10000, 'a');
    std::string ours(1024, '\0'), level2(1024, '\0');
    ZlibOutcome c = zlib.compress(text.data(), text.size(), &ours[0], ours.size());
    uLongf n = level2.size();
    ::compress2(reinterpret_cast<Bytef*>(&level2[0]), &n,
                reinterpret_cast<const Bytef*>(text.data()), text.size(), 2);
    EXPECT_EQ(ours.substr(0, c.length), level2.substr(0, n));
}

// Neither a failed load nor a missing entry point is remembered. Two failed attempts count as two
// loads and the first success as the third. From then on the module stays loaded: decompress is
// unavailable while uncompress is missing and works once it is back, with the count still at
// three.
TEST_F(Adapter, UnavailableUntilTheModuleAndItsEntryPointAreThere) {
    char out[64];
    modules.available = false;
    EXPECT_FALSE(zlib.compress("a", 1, out, sizeof out).available);
    EXPECT_FALSE(zlib.compress("a", 1, out, sizeof out).available);
    EXPECT_EQ(modules.loads, 2);  // tried again each time
    zlib.release();
    EXPECT_EQ(modules.releases, 0);  // nothing was loaded

    modules.available = true;
    modules.symbols.erase("uncompress");
    EXPECT_TRUE(zlib.compress("a", 1, out, sizeof out).ok());
    EXPECT_FALSE(zlib.decompress(out, sizeof out, out, sizeof out).available);
    modules.symbols["uncompress"] = reinterpret_cast<void*>(&::uncompress);
    EXPECT_TRUE(zlib.decompress(out, sizeof out, out, sizeof out).available);
    EXPECT_EQ(modules.loads, 3);
}

// Being available and succeeding are separate answers: zlib was reached in both calls, and its own
// code tells what went wrong. Four bytes can never hold a zlib stream, whose header and checksum
// alone take six.
TEST_F(Adapter, ReportsZlibsResultCode) {
    const std::string text(1000, 'q');
    char tiny[4];
    ZlibOutcome c = zlib.compress(text.data(), text.size(), tiny, sizeof tiny);
    EXPECT_TRUE(c.available);
    EXPECT_EQ(c.code, kZlibBufferError);
    ZlibOutcome d = zlib.decompress("not zlib", 8, tiny, sizeof tiny);
    EXPECT_TRUE(d.available);
    EXPECT_NE(d.code, kZlibOk);
}

// With zlib's stream functions in the module, the adapter does compress2 and
// uncompress through them on its own memory: the streams, the result codes and
// the lengths must be exactly those of zlib's own two functions.
int deflate_calls = 0;
// Forwards to the real function and counts, which proves that the stream path was taken; equal
// results alone would not show it. The signature must match deflate exactly, since the cast to
// void* hides a mismatch from the compiler.
int counting_deflate(z_streamp stream, int flush) {
    ++deflate_calls;
    return ::deflate(stream, flush);
}

struct Outcome {
    int code;
    size_t length;
    std::string bytes;
    bool operator==(const Outcome& o) const {
        return code == o.code && length == o.length && bytes == o.bytes;
    }
};

// The second loader offers the stream functions beside the original two, while the fixture's
// adapter keeps to the original two. Each case runs through both adapters and the outcomes must be
// equal, failures included.
TEST_F(Adapter, StreamFunctionsGiveWhatCompress2AndUncompressGive) {
    FakeModules with_streams;
    with_streams.symbols = modules.symbols;
    with_streams.symbols["deflateInit2_"] = reinterpret_cast<void*>(&::deflateInit2_);
    with_streams.symbols["deflate"] = reinterpret_cast<void*>(&counting_deflate);
    with_streams.symbols["deflateEnd"] = reinterpret_cast<void*>(&::deflateEnd);
    with_streams.symbols["inflateInit_"] = reinterpret_cast<void*>(&::inflateInit_);
    with_streams.symbols["inflate"] = reinterpret_cast<void*>(&::inflate);
    with_streams.symbols["inflateEnd"] = reinterpret_cast<void*>(&::inflateEnd);
    CompressionAdapter streamed{with_streams};

    std::string text;
    // 7 and 20 share no factor, so the index visits all 20 characters before repeating: 0, 7, 14,
    // 1 and so on give "<e4C...". The text is 2000 repeats of that and compresses well.
    for (int i = 0; i < 40000; ++i) text += static_cast<char>("<CFe>item 0123456789"[i * 7 % 20]);
    std::string stream(text.size(), '\0');
    stream.resize(zlib.compress(text.data(), text.size(), &stream[0], stream.size()).length);
    std::string damaged = stream;
    // XOR with a non-zero value always changes the byte, so the middle of the stream is certain to
    // be damaged.
    damaged[damaged.size() / 2] ^= 0x55;

    struct Case {
        const char* name;
        std::string input;
        size_t capacity;
    };
    const Case compressions[] = {
        {"a document", text, text.size()},
        {"no room", text, 16},
        {"nothing", "", 64},
    };
    for (const Case& c : compressions) {
        SCOPED_TRACE(c.name);
        auto run = [&](CompressionAdapter& a) {
            std::string out(c.capacity, '\0');
            ZlibOutcome z = a.compress(c.input.data(), c.input.size(), &out[0], out.size());
            return Outcome{z.code, z.length, out.substr(0, z.length)};
        };
        EXPECT_EQ(run(streamed), run(zlib));
    }
    EXPECT_GT(deflate_calls, 0);

    const Case decompressions[] = {
        {"a whole stream", stream, text.size() + 1},
        {"trailing bytes", stream + "trailing", text.size() + 1},
        {"cut short", stream.substr(0, stream.size() / 2), text.size() + 1},
        {"damaged", damaged, text.size() + 1},
        {"no room", stream, 100},
        {"no room at all", stream, 0},
        {"not zlib", "not zlib", 64},
        {"nothing", "", 64},
    };
    for (const Case& c : decompressions) {
        SCOPED_TRACE(c.name);
        auto run = [&](CompressionAdapter& a) {
            // One byte more than the adapter is told about, so that the case with capacity 0 still
            // passes a pointer to a real byte.
            std::string out(c.capacity + 1, '\0');
            ZlibOutcome z = a.decompress(c.input.data(), c.input.size(), &out[0], c.capacity);
            return Outcome{z.code, z.length, out.substr(0, z.length)};
        };
        EXPECT_EQ(run(streamed), run(zlib));
    }
}

// Where the platform calls a zlib.dll whichever convention it has, the first
// call that shows it gives one entry per load of the module, and only then.
TEST_F(Adapter, LogsTheConventionOncePerLoad) {
    FakeClock clock;
    MemoryFiles files;
    LogWriter log(clock, files);
    log.set_file_name("zlib.log");
    CompressionAdapter logged{modules, &log};
    char out[64];
    auto entries = [&] { return split_log_entries(files.files["zlib.log"], clock.local); };

    logged.compress("a", 1, out, sizeof out);  // one platform way: nothing to say
    EXPECT_EQ(entries(), std::vector<std::string>{});

    logged.release();
    modules.shown = CallConvention::caller_pops;
    logged.compress("a", 1, out, sizeof out);
    logged.decompress(out, sizeof out, out, sizeof out);
    const std::string cdecl_entry = "Biblioteca zlib com conven\xE7\xE3o de chamada cdecl";
    EXPECT_EQ(entries(), std::vector<std::string>{cdecl_entry});

    logged.release();
    modules.shown = CallConvention::unrecognised;
    logged.compress("a", 1, out, sizeof out);
    logged.compress("a", 1, out, sizeof out);
    EXPECT_EQ(entries(), (std::vector<std::string>{
                             cdecl_entry, "Biblioteca zlib com conven\xE7\xE3o de chamada "
                                          "desconhecida: a biblioteca foi recusada"}));
}

// zlib is loaded by the first sale only, and the unload sequence releases it.
TEST_F(CommandTest, ZlibLoadedBySalesAndReleasedAtUnload) {
    reply("000001|08000|SAT em opera\xE7\xE3o||");
    ConsultarSAT(1);
    EXPECT_EQ(fakes.modules.loads, 0);
    reply("000002|06000|0000|ok|||");
    EnviarDadosVenda(2, "c", "<CFe/>");
    reply("000003|06000|0000|ok|||");
    EnviarDadosVenda(3, "c", "<CFe/>");
    // Two sales, one load: the module stays loaded between commands.
    EXPECT_EQ(fakes.modules.loads, 1);
    unload_library();
    EXPECT_EQ(fakes.modules.releases, 1);
    load_library(fakes.platform());  // for TearDown
}

}  // namespace
}  // namespace torvex::testing
