// The library's loops on buffers in memory, without the disk: packing,
// unpacking and reading words, whole and in the programs' piece sizes. Each
// reports the bytes of text per second: the text packed, or the lines that
// unpacking writes and that the words read stand for.
//
// Two inputs: the benchmarks' generated word list (16 MB, sorted, mostly
// words of 1 to 8 bytes) and the sample English word list, with many longer
// words.
#include "word_list.h"

#include <wlpack/wlpack.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <vector>

namespace {

// The pieces that the programs hand over: wlpack's read block and
// wlunpack's largest chunk.
constexpr std::size_t pack_piece = 1 << 18;
constexpr std::size_t unpack_piece = 64512;

struct input {
    std::string text;
    std::vector<std::uint8_t> packed;
    std::size_t lines_size = 0;
};

std::span<const std::uint8_t> bytes_of(const std::string& s)
{
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

input make_input(std::string text)
{
    input in;
    in.text = std::move(text);
    in.packed = wl::pack(bytes_of(in.text));
    in.lines_size = wl::unpack(std::span<const std::uint8_t>(in.packed)).size();
    return in;
}

const input& generated()
{
    static const input in = [] {
        std::string text;
        word_list::make(16, [&](const char* line, std::size_t len) { text.append(line, len); });
        return make_input(std::move(text));
    }();
    return in;
}

const input& sample()
{
    static const input in = [] {
        std::ifstream file(SAMPLE_WORDS, std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        if (text.empty()) {
            std::fprintf(stderr, "cannot read %s\n", SAMPLE_WORDS);
            std::exit(1);
        }
        return make_input(std::move(text));
    }();
    return in;
}

// The bytes handed over each iteration, as a rate in 10^9 bytes a second.
void report_rate(benchmark::State& state, std::size_t bytes)
{
    state.counters["bytes_per_second"] = benchmark::Counter(
        static_cast<double>(bytes), benchmark::Counter::kIsIterationInvariantRate, benchmark::Counter::OneK::kIs1000);
}

void pack_whole(benchmark::State& state, const input& (*which)())
{
    const input& in = which();
    std::vector<std::uint8_t> out(wl::pack_bound(in.text.size()));
    for (auto _ : state) { // NOLINT(clang-analyzer-deadcode.DeadStores): the benchmark loop's counter
        wl::result result = wl::pack(bytes_of(in.text), out);
        benchmark::DoNotOptimize(result);
    }
    report_rate(state, in.text.size());
}

void pack_pieces(benchmark::State& state, const input& (*which)())
{
    const input& in = which();
    std::vector<std::uint8_t> out(wl::pack_bound(pack_piece));
    std::span<const std::uint8_t> text = bytes_of(in.text);
    for (auto _ : state) { // NOLINT(clang-analyzer-deadcode.DeadStores): the benchmark loop's counter
        wl::packer text_packer;
        for (std::size_t at = 0; at < text.size(); at += pack_piece) {
            wl::result piece = text_packer.pack(text.subspan(at, std::min(pack_piece, text.size() - at)), out);
            benchmark::DoNotOptimize(piece);
        }
        benchmark::DoNotOptimize(text_packer.finish(out));
    }
    report_rate(state, in.text.size());
}

void unpack_whole(benchmark::State& state, const input& (*which)())
{
    const input& in = which();
    std::vector<std::uint8_t> out(wl::unpack_bound(in.packed.size()));
    for (auto _ : state) { // NOLINT(clang-analyzer-deadcode.DeadStores): the benchmark loop's counter
        wl::result result = wl::unpack(in.packed, out);
        benchmark::DoNotOptimize(result);
    }
    report_rate(state, in.lines_size);
}

void unpack_pieces(benchmark::State& state, const input& (*which)())
{
    const input& in = which();
    std::vector<std::uint8_t> out(wl::unpack_bound(unpack_piece));
    std::span<const std::uint8_t> packed(in.packed);
    for (auto _ : state) { // NOLINT(clang-analyzer-deadcode.DeadStores): the benchmark loop's counter
        wl::unpacker list;
        for (std::size_t at = 0; at < packed.size(); at += unpack_piece) {
            wl::result piece = list.unpack(packed.subspan(at, std::min(unpack_piece, packed.size() - at)), out);
            benchmark::DoNotOptimize(piece);
        }
    }
    report_rate(state, in.lines_size);
}

void read_words(benchmark::State& state, const input& (*which)())
{
    const input& in = which();
    for (auto _ : state) { // NOLINT(clang-analyzer-deadcode.DeadStores): the benchmark loop's counter
        wl::words list{std::span<const std::uint8_t>(in.packed)};
        std::size_t letters = 0;
        for (const wl::word& word : list)
            letters += word.size();
        benchmark::DoNotOptimize(letters);
    }
    report_rate(state, in.lines_size);
}

} // namespace

BENCHMARK_CAPTURE(pack_whole, generated, generated);
BENCHMARK_CAPTURE(pack_pieces, generated, generated);
BENCHMARK_CAPTURE(unpack_whole, generated, generated);
BENCHMARK_CAPTURE(unpack_pieces, generated, generated);
BENCHMARK_CAPTURE(read_words, generated, generated);
BENCHMARK_CAPTURE(pack_whole, sample, sample);
BENCHMARK_CAPTURE(pack_pieces, sample, sample);
BENCHMARK_CAPTURE(unpack_whole, sample, sample);
BENCHMARK_CAPTURE(unpack_pieces, sample, sample);
BENCHMARK_CAPTURE(read_words, sample, sample);

BENCHMARK_MAIN();
