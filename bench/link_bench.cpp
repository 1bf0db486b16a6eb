// SPDX-License-Identifier: MIT
// The device link's costs: framing a request, parsing a reply, one whole exchange
// against the scripted port, warm and with the caches emptied first.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "fakes/fake_platform.h"
#include "fakes/reply_frames.h"
#include "api/library.h"
#include "link/frame_codec.h"

namespace {

using namespace torvex;
using namespace torvex::testing;

constexpr size_t kMegabyte = 1 << 20;

void BM_BuildRequestFrame1MB(benchmark::State& state) {
    std::vector<uint8_t> payload(kMegabyte, 'p');
    std::vector<uint8_t> frame(kFrameBufferSize);
    FrameRecord record;
    record.request_length = static_cast<uint32_t>(payload.size());
    record.request_payload = payload.data();
    for (auto _ : state) {
        benchmark::DoNotOptimize(BuildRequestFrame(record, frame.data()));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kMegabyte);
}
BENCHMARK(BM_BuildRequestFrame1MB);

void BM_ParseReplyFrame1MB(benchmark::State& state) {
    std::string reply = reply_frame(std::string(kMegabyte, 'r'));
    std::vector<uint8_t> payload(kPayloadBufferSize);
    for (auto _ : state) {
        FrameRecord record;
        record.reply_payload = payload.data();
        benchmark::DoNotOptimize(ParseReplyFrame(reinterpret_cast<const uint8_t*>(reply.data()),
                                                   reply.size(), record, payload.size()));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kMegabyte);
}
BENCHMARK(BM_ParseReplyFrame1MB);

// Exchanges whose reply carries state.range(0) payload bytes; with cold_cache,
// 64 MB are touched before each, as the 150 ms of idle line that separate real
// exchanges would leave the caches: whatever an exchange touches in proportion
// to a buffer's capacity shows there, not in the warm figure.
void run_exchanges(benchmark::State& state, bool cold_cache) {
    FakePlatform fakes;
    auto library = std::make_unique<Library>(fakes.platform());
    if (!library->load()) {
        state.SkipWithError("no working buffers");
        return;
    }
    library->link.select_port_number(3);
    const std::string reply = reply_frame(std::string(static_cast<size_t>(state.range(0)), 'r'));
    std::vector<uint8_t> evict(cold_cache ? 64 << 20 : 0, 1);
    for (auto _ : state) {
        state.PauseTiming();
        fakes.port.writes.clear();
        fakes.port.reply_with(reply);
        for (size_t i = 0; i < evict.size(); i += 64) evict[i] += 1;
        benchmark::ClobberMemory();
        state.ResumeTiming();
        benchmark::DoNotOptimize(library->engine.ExchangeCommand(
            "ConsultarSAT", 1, RequestParameters::none(), library->response_area(), 2000));
    }
    library->unload();
}

void BM_Exchange(benchmark::State& state) { run_exchanges(state, false); }
BENCHMARK(BM_Exchange)->Arg(32)->Arg(kMegabyte)->Unit(benchmark::kMicrosecond);

void BM_ExchangeColdCache(benchmark::State& state) { run_exchanges(state, true); }
BENCHMARK(BM_ExchangeColdCache)->Arg(32)->Unit(benchmark::kMicrosecond);

}  // namespace
