// Water-drop model: cost per output sample (both channels) at four drop densities.
#include <benchmark/benchmark.h>

#include <vector>

#include "drops.h"

namespace {

void drops_block(benchmark::State &state) {
    const double count = static_cast<double>(state.range(0));
    constexpr int n = 64;
    DropModel m{};
    drops_init(m, 44100.0f);
    std::vector<float> left(n), right(n);
    // Settle into the regime first, so the drop rate is the steady one.
    for (int b = 0; b < 700; ++b) drops_render(m, count, 1000.0f, 0.25f, 0.25f, left.data(), right.data(), n);
    for (auto _ : state) {
        drops_render(m, count, 1000.0f, 0.25f, 0.25f, left.data(), right.data(), n);
        benchmark::DoNotOptimize(left.data());
        benchmark::DoNotOptimize(right.data());
        benchmark::ClobberMemory();
    }
    state.counters["per_sample"] = benchmark::Counter(static_cast<double>(state.iterations()) * n,
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Count 4 (the default: a drop every 6500 samples or so), 100, 5000, and 32767
// (a drop at every sample).
BENCHMARK(drops_block)->ArgName("count")->Arg(4)->Arg(100)->Arg(5000)->Arg(32767);

}  // namespace

BENCHMARK_MAIN();
