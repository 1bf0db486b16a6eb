// SPDX-License-Identifier: MIT
// The SAT commands' own costs: the status reading, the Base64 decoder, and a
// whole EnviarDadosVenda against the scripted port, beside what zlib alone takes
// for the same sale (compress2 at level 2 and uncompress of the reply).
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <sys/resource.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/sale_document.h"
#include "commands/base64_decoder.h"
#include "commands/command_runner.h"
#include "commands/status_reading.h"
#include "fakes/fake_platform.h"
#include "fakes/reply_frames.h"
#include "fakes/zlib_streams.h"
#include "api/library.h"
#include "link/exchange_engine.h"

namespace {

using namespace torvex;
using namespace torvex::testing;
using torvex::bench::sale_document;

// Builds device replies in memory and runs the library's parsing and command code over them.
// reply_text encodes a sale document with base64_lines and appends the remaining reply fields; the
// sale benchmarks compress that text, and the full one also frames it behind kSixFields. The three
// sale benchmarks take their input from the same helpers at the same two sizes and report
// throughput over the sale's bytes, so their times can be set side by side. Inputs are prepared
// outside the timed part.
constexpr size_t kMegabyte = 1 << 20;

std::string base64_lines(const std::string& bytes) {
    static const char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    text.reserve(bytes.size() / 3 * 4 + bytes.size() / 57 + 8);
    for (size_t i = 0; i < bytes.size(); i += 3) {
        // Three bytes are packed into 24 bits and cut into four 6-bit indexes; missing bytes count
        // as zero and their characters become '='. A lone 'A' (0x41) gives v = 0x410000, indexes
        // 16 and 16, and so "QQ==".
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 2]);
        text += kAlphabet[(v >> 18) & 63];
        text += kAlphabet[(v >> 12) & 63];
        text += i + 1 < bytes.size() ? kAlphabet[(v >> 6) & 63] : '=';
        text += i + 2 < bytes.size() ? kAlphabet[v & 63] : '=';
        // 57 bytes are 19 groups of four characters. The group that starts at offset 54 is the
        // 19th, so the break falls after 76 characters.
        if (i % 57 == 54) text += "\r\n";  // 76 characters a line, as some devices send
    }
    return text;
}

// The count runs from the start of the process, so callers take the difference of two readings.
long minor_faults() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_minflt;
}

// The literal is split after \xFA because a hex escape takes in every hex digit that follows, and
// the 'd' of "do" is one. It ends with its sixth bar, so whatever is appended starts the seventh
// field.
const char kSixFields[] = "000042|06000|0000|Emitido com sucesso + conte\xFA" "do notas.|||";

// The document comes first and its Base64 contains no bar, so the first '|' marks its end; the
// floor benchmark relies on that.
std::string reply_text(const std::string& document) {
    return base64_lines(document) +
           "|20240105093000|CFe35240108723218000186599000040190000241331820|10.00||" +
           std::string(344, 'Q');
}

void BM_StatusReadingThreeFields(benchmark::State& state) {
    const std::string response =
        "000042|04000|Ativado corretamente|||" + std::string(690, 'C');  // with its CSR
    LastError record;
    for (auto _ : state) {
        StatusFields f = read_status_fields(response, StatusLayout::three_fields, 28);
        write_status_text(record, f);
        benchmark::DoNotOptimize(record.text());
    }
}
BENCHMARK(BM_StatusReadingThreeFields);

void BM_StatusReadingFourFields(benchmark::State& state) {
    // The encoded sale follows the status fields, so a reading that walked the whole response
    // would show up in the time.
    const std::string response = std::string(kSixFields) + reply_text(sale_document(10000));
    LastError record;
    for (auto _ : state) {
        StatusFields f = read_status_fields(response, StatusLayout::four_fields, 28);
        write_status_text(record, f);
        benchmark::DoNotOptimize(record.text());
    }
}
BENCHMARK(BM_StatusReadingFourFields);

void BM_Base64Decode1MB(benchmark::State& state) {
    // 786,432 bytes, so that the Base64 characters alone come to 1,048,576.
    std::string bytes(kMegabyte / 4 * 3, '\0');
    // A fixed seed gives the same bytes on every run. The top byte is taken because the low bits
    // of such a generator repeat after short periods; the first x is 1103527590, which gives 65.
    uint32_t x = 1;
    for (char& b : bytes) {
        x = x * 1103515245u + 12345u;
        b = static_cast<char>(x >> 24);
    }
    const std::string text = base64_lines(bytes);  // about 1.35 MB with line ends
    std::vector<char> out(kBase64ResultSize);
    for (auto _ : state) {
        benchmark::DoNotOptimize(decode_base64(text, out.data(), out.size()));
        benchmark::ClobberMemory();
    }
    // Throughput counts the encoded text, line ends included, not the decoded bytes.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Base64Decode1MB)->Unit(benchmark::kMillisecond);

// A whole EnviarDadosVenda of state.range(0) bytes; the reply carries the signed
// document of the same size, compressed.
void BM_EnviarDadosVenda(benchmark::State& state) {
    // Declared before the library so that it is destroyed after it.
    FakePlatform fakes;
    // The real zlib functions are entered under their own names, so the sale can be compared with
    // the benchmark that calls zlib directly.
    fakes.modules.symbols["compress2"] = reinterpret_cast<void*>(&::compress2);
    fakes.modules.symbols["uncompress"] = reinterpret_cast<void*>(&::uncompress);
    auto library = std::make_unique<Library>(fakes.platform());
    if (!library->load()) {
        state.SkipWithError("no working buffers");
        return;
    }
    library->link.select_port_number(3);
    const std::string sale = sale_document(static_cast<size_t>(state.range(0)));
    const std::string stream = zlib_stream(reply_text(sale));
    // The compressed stream is preceded by its own length, and both follow the plain status
    // fields.
    const std::string frame = reply_frame(std::string(kSixFields) +
                                          le32(static_cast<uint32_t>(stream.size())) + stream);
    long faults = 0;
    for (auto _ : state) {
        // Scripting the reply copies the whole frame, so it is kept off the clock.
        state.PauseTiming();
        fakes.port.after_write.clear();
        // Emptied before each call, so writes[0] after the loop belongs to the last call.
        fakes.port.writes.clear();
        // The port hands out at most one read chunk per read.
        for (size_t at = 0; at < frame.size(); at += kReadChunkSize)
            fakes.port.reply_with(frame.substr(at, kReadChunkSize));
        // Both fault readings are taken while the timer is paused, so reading them costs the
        // figure nothing.
        const long faults_before = minor_faults();
        state.ResumeTiming();
        char* r = run_command(*library, CommandId::EnviarDadosVenda, 42,
                              {text_argument("123456789"), text_argument(sale.c_str())});
        benchmark::DoNotOptimize(r);
        state.PauseTiming();
        faults += minor_faults() - faults_before;
        // The timer has to be running again when the loop tests for its end.
        state.ResumeTiming();
    }
    // kAvgIterations divides the total by the number of iterations.
    state.counters["minor_faults_per_call"] =
        benchmark::Counter(static_cast<double>(faults), benchmark::Counter::kAvgIterations);
    // sale_document starts with '<', so a decoded document must too. Otherwise the run is reported
    // as an error instead of as a time.
    if (library->base64_result[0] != '<') state.SkipWithError("document not decoded");
    state.counters["request_frame_bytes"] = static_cast<double>(fakes.port.writes.empty()
                                                                ? 0
                                                                : fakes.port.writes[0].size());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * sale.size()));
    library->unload();
}
BENCHMARK(BM_EnviarDadosVenda)->Arg(10 * 1024)->Arg(kMegabyte)->Unit(benchmark::kMillisecond);

// zlib's share of the same sale: compress2 at level 2 of the document and
// uncompress of the reply's stream into a 2 MB output.
void BM_EnviarDadosVendaZlibAlone(benchmark::State& state) {
    const std::string sale = sale_document(static_cast<size_t>(state.range(0)));
    const std::string stream = zlib_stream(reply_text(sale));
    // Allocated and filled once, so the first touch of their pages stays out of the loop.
    std::vector<unsigned char> packed(kResponseBufferSize), unpacked(kResponseBufferSize);
    for (auto _ : state) {
        // zlib reads the capacity from this variable and writes the length back into it, so it is
        // set again before each call.
        uLongf n = packed.size();
        compress2(packed.data(), &n, reinterpret_cast<const Bytef*>(sale.data()), sale.size(), 2);
        uLongf m = unpacked.size();
        uncompress(unpacked.data(), &m, reinterpret_cast<const Bytef*>(stream.data()),
                   stream.size());
        benchmark::DoNotOptimize(n + m);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * sale.size()));
}
BENCHMARK(BM_EnviarDadosVendaZlibAlone)
    ->Arg(10 * 1024)
    ->Arg(kMegabyte)
    ->Unit(benchmark::kMillisecond);

// The floor of a whole sale: what any library must do with the same sale and
// reply, and nothing more: compress2 at level 2, the request frame written (its
// bytes copied and summed), uncompress of the reply's stream, and the Base64
// decode of its document.
void BM_EnviarDadosVendaFloor(benchmark::State& state) {
    const std::string sale = sale_document(static_cast<size_t>(state.range(0)));
    const std::string text = reply_text(sale);
    const std::string stream = zlib_stream(text);
    std::vector<unsigned char> packed(kResponseBufferSize), unpacked(kResponseBufferSize);
    std::vector<char> frame(kFrameBufferSize), decoded(kBase64ResultSize);
    for (auto _ : state) {
        uLongf n = packed.size();
        compress2(packed.data(), &n, reinterpret_cast<const Bytef*>(sale.data()), sale.size(), 2);
        std::memcpy(frame.data(), packed.data(), n);
        unsigned sum = 0;
        // Sums the copied bytes, as a frame's checksum needs; the sum is handed to DoNotOptimize
        // below so that the loop is not removed.
        for (uLongf i = 0; i < n; ++i) sum += static_cast<unsigned char>(frame[i]);
        uLongf m = unpacked.size();
        uncompress(unpacked.data(), &m, reinterpret_cast<const Bytef*>(stream.data()),
                   stream.size());
        const char* document = reinterpret_cast<const char*>(unpacked.data());
        // The unpacked text has no terminating zero, so the search is bounded by m, the length
        // uncompress returned.
        size_t field = std::string_view(document, m).find('|');
        benchmark::DoNotOptimize(
            decode_base64(std::string_view(document, field), decoded.data(), decoded.size()));
        benchmark::DoNotOptimize(sum + m);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * sale.size()));
}
BENCHMARK(BM_EnviarDadosVendaFloor)->Arg(10 * 1024)->Arg(kMegabyte)->Unit(benchmark::kMillisecond);

}  // namespace
