// orvel-title-bench: what fitting a title costs for its length, from a line's worth to the most a
// title may hold, in three shapes: words on one line (broken to fit), short lines, and one word
// without spaces. Each refused long title is refused only after the whole fit, as a render would.
//   orvel-title-bench [Google Benchmark options, e.g. --benchmark_repetitions=5]
// The figure to read is the time a byte: it stays flat as the title grows (linear fitting).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "host/compose/title.h"

namespace orvel::bench {
namespace {

// `bytes` of text in `shape`: 0 words of 2 to 8 letters on one line, 1 the same words with a line
// break after every sixth, 2 letters alone.
std::string Text(int64_t bytes, int shape) {
    std::string text;
    uint32_t seed = 12345;
    for (int word = 0; static_cast<int64_t>(text.size()) < bytes; ++word) {
        seed = seed * 1664525u + 1013904223u;
        const int letters = 2 + static_cast<int>(seed >> 29);
        for (int i = 0; i < letters; ++i) text += static_cast<char>('a' + (seed >> (i * 3)) % 26);
        text += shape == 2 ? "" : word % 6 == 5 && shape == 1 ? "\n" : " ";
    }
    text.resize(static_cast<size_t>(bytes));
    return text;
}

void BM_FitTitle(benchmark::State& state) {
    const std::string text = Text(state.range(0), static_cast<int>(state.range(1)));
    for (auto _ : state) {
        Result<TitleLayout> layout = LayoutTitle(text, "", 1280, 720);
        benchmark::DoNotOptimize(layout);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
    state.SetLabel(state.range(1) == 0 ? "one line" : state.range(1) == 1 ? "lines" : "one word");
}
BENCHMARK(BM_FitTitle)
    ->ArgsProduct({{1024, 8 * 1024, static_cast<int64_t>(kMostTitleBytes)}, {0, 1, 2}})
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orvel::bench

BENCHMARK_MAIN();
