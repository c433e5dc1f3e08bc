// Water-drop model: ns per output sample (both channels), the reference tick
// loop against drops_render in turns within each benchmark. Scenes: counts 4
// (the default: a drop every 6500 samples or so), 200, 5000 and 32767 (a drop
// at every sample), and a decayed tail; vector lengths 1, 64 and 512; strict
// IEEE and with subnormals flushed (FTZ and DAZ, as real-time hosts run).
//
// Under strict IEEE the decayed tail runs on subnormals: the level and the
// gains settle on the smallest subnormal float (x 0.95 rounds back to it).
// What that costs moves with the CPU and with code alignment; compare tails
// with flush-to-zero.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "a1_cos.h"
#include "drops.h"
#include "drops_reference.h"
#include "flush_scope.h"
#include "ratio_reporter.h"

namespace {

using Render = void (*)(DropModel &, double, float, float, float, float *, float *, int32_t);

// A count of 0 or less draws no drops; a count below 1 that the block routine
// applies becomes 1, so the tail holds a count of 0 that it never sees change.
constexpr int64_t tail = 0;

// One kernel's model with its own generator state, so that both kernels play
// the same scene, sample for sample.
struct Player {
    Render render;
    DropModel m{};
    uint32_t rng = 0;
    std::vector<float> left, right;

    Player(Render r, int n) : render(r), left(n), right(n) {
        drops_init(m, 44100.0f);
        rng = rand15_state;
    }
    void blocks(double count, int n, int k) {
        rand15_state = rng;
        for (int b = 0; b < k; ++b) render(m, count, 1000.0f, 0.25f, 0.25f, left.data(), right.data(), n);
        rng = rand15_state;
        benchmark::DoNotOptimize(left.data());
        benchmark::DoNotOptimize(right.data());
        benchmark::ClobberMemory();
    }
    // A second of the scene; for the tail, a burst of drops and four seconds
    // of decay.
    void settle(int64_t count, int n) {
        const int per_second = (44100 + n - 1) / n;
        if (count == tail) {
            blocks(32767, n, 192 / n + 1);
            m.count = m.last_count = 0;
            blocks(0, n, 4 * per_second);
        } else {
            blocks(static_cast<double>(count), n, per_second);
        }
    }
};

void play(benchmark::State &state, int64_t count, int n, bool flush) {
    const standin::FlushScope guard(flush);
    Player ref(drops_render_reference, n), fast(drops_render, n);
    ref.settle(count, n);
    fast.settle(count, n);
    const int k = (4096 + n - 1) / n;  // blocks per turn
    const double c = static_cast<double>(count);
    bench::Turns turns;
    for (auto _ : state) {
        turns.reference([&] { ref.blocks(c, n, k); });
        turns.fast([&] { fast.blocks(c, n, k); });
    }
    turns.report(state, static_cast<double>(k) * n);
}

void drops(benchmark::State &s) { play(s, s.range(0), static_cast<int>(s.range(1)), s.range(2) != 0); }
void drops_tail(benchmark::State &s) { play(s, tail, static_cast<int>(s.range(0)), s.range(1) != 0); }

BENCHMARK(drops)->ArgNames({"count", "n", "ftz"})->ArgsProduct({{4, 200, 5000, 32767}, {1, 64, 512}, {0, 1}});
BENCHMARK(drops_tail)->ArgNames({"n", "ftz"})->ArgsProduct({{1, 64, 512}, {0, 1}});

// Where drops_render's two kernels cross: the tick-per-sample kernel in the
// "reference" column, the chunked kernel in the "fast" one, at short vector
// lengths. drops_chunked_from is the smallest length where the ratio stays
// below 1.
void drops_crossover(benchmark::State &state) {
    const int64_t count = state.range(0);
    const int n = static_cast<int>(state.range(1));
    const standin::FlushScope guard(state.range(2) != 0);
    Player ticks(drops_render_ticks_only, n), chunks(drops_render_chunks_only, n);
    ticks.settle(count, n);
    chunks.settle(count, n);
    const int k = (4096 + n - 1) / n;
    const double c = static_cast<double>(count);
    bench::Turns turns;
    for (auto _ : state) {
        turns.reference([&] { ticks.blocks(c, n, k); });
        turns.fast([&] { chunks.blocks(c, n, k); });
    }
    turns.report(state, static_cast<double>(k) * n);
}
BENCHMARK(drops_crossover)
    ->ArgNames({"count", "n", "ftz"})
    ->ArgsProduct({{tail, 4, 200, 32767}, {1, 2, 3, 4, 5, 6, 8, 12, 16}, {0, 1}});

// drops_render alone on each coefficient path this CPU runs: count 200, 64
// samples a block.
void drops_on_path(benchmark::State &s) {
    const auto path = static_cast<A1CosPath>(s.range(0));
    if (!a1cos_supported(path)) {
        s.SkipWithError("path not supported by this CPU");
        return;
    }
    a1cos_force(path);
    Player fast(drops_render, 64);
    fast.settle(200, 64);
    for (auto _ : s) fast.blocks(200, 64, 1);
    s.counters["per_sample"] =
        benchmark::Counter(static_cast<double>(s.iterations()) * 64, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    s.SetLabel(a1cos_path_name(path));
    a1cos_unforce();
}
BENCHMARK(drops_on_path)->ArgName("path")->DenseRange(0, a1cos_path_count - 1);

}  // namespace

BENCH_MAIN_WITH_RATIOS()
