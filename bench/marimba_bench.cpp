// The marimba voice's cost per output sample, rendering 64-sample blocks at
// 44.1 kHz: idle, struck every 100 ms (vibrato off and on), and ringing out
// long after its one strike, when the modes' memories are subnormal floats.
#include <benchmark/benchmark.h>

#include "marimba_voice.h"

namespace {

constexpr int block = 64;
constexpr float rate = 44100.0f;
constexpr int blocks_per_second = static_cast<int>(rate / block);  // 689

struct Voice {
    MarimbaVoice v{};
    Voice() { marimba_init(v, rate); }
    ~Voice() {
        headersnd_free(v.modal.strike_player);
        headersnd_free(v.modal.vibrato_player);
    }
    Voice(const Voice &) = delete;
    Voice &operator=(const Voice &) = delete;
};

// Time per output sample, shown with its unit (e.g. "16.5ns").
void per_sample(benchmark::State &state) {
    state.counters["per_sample"] = benchmark::Counter(static_cast<double>(state.iterations()) * block,
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_Idle(benchmark::State &state) {
    Voice voice;
    float out[block];
    const float in[marimba_input_count] = {0, 0, 0, 0, 0, 0};
    for (auto _ : state) {
        marimba_render(voice.v, in, out, block);
        benchmark::DoNotOptimize(out);
    }
    per_sample(state);
}

// A strike every 100 ms: the amplitude alternates every 69 blocks.
void strikes(benchmark::State &state, float vibrato_gain) {
    Voice voice;
    float out[block];
    float in[marimba_input_count] = {0.5f, 0.4f, 0.8f, 6.0f, vibrato_gain, 440.0f};
    int n = 0;
    for (auto _ : state) {
        if (++n == 69) {
            n = 0;
            in[marimba_amplitude] = in[marimba_amplitude] == 0.8f ? 0.7f : 0.8f;
        }
        marimba_render(voice.v, in, out, block);
        benchmark::DoNotOptimize(out);
    }
    per_sample(state);
}

void BM_StrikesVibratoOff(benchmark::State &state) { strikes(state, 0.0f); }
void BM_StrikesVibratoOn(benchmark::State &state) { strikes(state, 0.05f); }

// One strike, then the ring-out from `start` seconds on, over a 5 s window
// that is replayed from a copy of the voice so that every measured block lies
// in the same stretch of the tail.
void tail(benchmark::State &state, int start) {
    Voice voice;
    float out[block];
    const float in[marimba_input_count] = {0.5f, 0.5f, 1.0f, 0.0f, 0.0f, 440.0f};
    for (int b = 0; b < start * blocks_per_second; ++b) marimba_render(voice.v, in, out, block);
    const MarimbaVoice snapshot = voice.v;
    int n = 0;
    for (auto _ : state) {
        if (++n == 5 * blocks_per_second) {
            n = 0;
            voice.v = snapshot;  // the buffers are shared and never written after loading
        }
        marimba_render(voice.v, in, out, block);
        benchmark::DoNotOptimize(out);
    }
    per_sample(state);
}

// At 1 s the memories are normal floats; from about 6 s on the four modes
// sit in limit cycles of subnormal values, for good.
void BM_RingingAt1s(benchmark::State &state) { tail(state, 1); }
void BM_RingingAt30s(benchmark::State &state) { tail(state, 30); }

}  // namespace

BENCHMARK(BM_Idle);
BENCHMARK(BM_StrikesVibratoOff);
BENCHMARK(BM_StrikesVibratoOn);
BENCHMARK(BM_RingingAt1s);
BENCHMARK(BM_RingingAt30s);
BENCHMARK_MAIN();
