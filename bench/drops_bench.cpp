// Water-drop model: cost per output sample (both channels) at four drop densities.
#include <benchmark/benchmark.h>

#include <vector>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

#include "drops.h"

namespace {

// The decaying level and gains settle on the smallest subnormal float (x 0.95
// rounds back to it), so strict IEEE arithmetic pays subnormal costs at every
// sample; hosts that flush subnormals (FTZ and DAZ) do not.
void drops_block(benchmark::State &state) {
    const double count = static_cast<double>(state.range(0));
#if defined(__SSE__)
    const unsigned saved = _mm_getcsr();
    if (state.range(1) != 0) _mm_setcsr(saved | 0x8040u);
#endif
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
#if defined(__SSE__)
    _mm_setcsr(saved);
#endif
}

// Count 4 (the default: a drop every 6500 samples or so), 100, 5000, and 32767
// (a drop at every sample); each strict and with subnormals flushed.
BENCHMARK(drops_block)->ArgNames({"count", "flush"})->ArgsProduct({{4, 100, 5000, 32767}, {0, 1}});

}  // namespace

BENCHMARK_MAIN();
