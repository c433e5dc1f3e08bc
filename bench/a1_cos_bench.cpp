// The resonator coefficients: libm against each path of a1cos_block, in ns per
// coefficient, on blocks of 192 sweep angles (three resonators, 64 samples).
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "a1_cos.h"

namespace {

// 64 blocks of sweeps from 200 Hz to 8 kHz at 44.1 kHz, as the model forms them.
std::vector<double> sweep_angles() {
    std::vector<double> out;
    float hz = 200.0f;
    while (out.size() < 192 * 64) {
        out.push_back(6.283185307 * (hz * 1.0001) / 44100.0f);
        hz = static_cast<float>(hz * 1.0001);
        if (hz > 8000.0f) hz = 200.0f;
    }
    return out;
}

// Argument: -1 for libm, else the path.
void a1_coefficients(benchmark::State &state) {
    const int path = static_cast<int>(state.range(0));
    if (path >= 0 && !a1cos_supported(static_cast<A1CosPath>(path))) {
        state.SkipWithError("path not supported by this CPU");
        return;
    }
    const std::vector<double> angles = sweep_angles();
    std::vector<float> a1(192);
    std::size_t block = 0;
    for (auto _ : state) {
        const double *x = angles.data() + 192 * block;
        if (path < 0) {
            for (int i = 0; i < 192; ++i) a1[i] = a1cos_libm(x[i]);
        } else {
            benchmark::DoNotOptimize(a1cos_block_on(static_cast<A1CosPath>(path), x, a1.data(), 192));
        }
        benchmark::DoNotOptimize(a1.data());
        benchmark::ClobberMemory();
        block = (block + 1) % 64;
    }
    state.counters["per_coefficient"] = benchmark::Counter(static_cast<double>(state.iterations()) * 192,
                                                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.SetLabel(path < 0 ? "libm" : a1cos_path_name(static_cast<A1CosPath>(path)));
}

BENCHMARK(a1_coefficients)->ArgName("path")->DenseRange(-1, a1cos_path_count - 1);

}  // namespace

BENCHMARK_MAIN();
