// The marimba voice's cost per output sample at 44.1 kHz, the plain reference
// loop against the fast one that the plug-in runs, on each path of the fast
// loop that this CPU runs: idle, struck every 100 ms (vibrato off and on),
// ringing 1 s after one strike, and the tail 30 s on, where the modes sit in
// limit cycles of subnormal values; at vector lengths 1, 64 and 512, under
// strict IEEE and with flush-to-zero.
//
// Each benchmark plays the same scene on two voices, one per loop, in
// alternating stretches of about 8192 samples, and times each stretch on its
// own: a colleague's build that slows the machine slows both alike. Counters:
// `reference` and `fast` in ns per sample, and `ratio` = fast / reference.
// A table of the medians follows the runs. The `bank` cases play 1, 4, 8 and
// 16 voices at once (idle, strikes with vibrato, ringing), in ns per voice
// and sample. Pinned, with repetitions:
//   taskset -c 3 marimba_bench --benchmark_repetitions=9
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "flush_scope.h"
#include "marimba_bank.h"
#include "marimba_paths.h"
#include "marimba_reference.h"
#include "marimba_voice.h"
#include "ratio_reporter.h"

namespace {

constexpr float rate = 44100.0f;
constexpr long strike_period = 4410;  // samples: 100 ms
constexpr long stretch = 8192;        // samples per timed stretch

using Render = void (*)(MarimbaVoice &, const float (&)[marimba_input_count], float *, int32_t);

enum class Kind { idle, strikes, strikes_vibrato, ringing, tail };

struct Case {
    Kind kind;
    const char *name;
};
const Case cases[] = {{Kind::idle, "idle"},
                      {Kind::strikes, "strikes"},
                      {Kind::strikes_vibrato, "strikes_vibrato"},
                      {Kind::ringing, "ringing"},
                      {Kind::tail, "tail30s"}};

// One voice playing one scene, a block at a time; a voice of a bank plays at
// its own FREQUENCY, its strikes OFFSET samples into their period.
class Scene {
public:
    Scene(Kind kind, int n, float frequency = 440.0f, long offset = 0)
        : n_(n), out_(static_cast<std::size_t>(n) + 1), done_(offset) {
        marimba_init(v_, rate);
        in_[marimba_frequency] = frequency;
        if (kind == Kind::idle) {
            for (float &x : in_) x = 0.0f;
        } else if (kind == Kind::strikes_vibrato) {
            in_[marimba_vibrato_gain] = 0.05f;
        }
        striking_ = kind == Kind::strikes || kind == Kind::strikes_vibrato;
        // Ringing: one strike, then replays of a 5 s stretch of the ring-out
        // from a copy of the voice (the players' buffers are never written
        // after loading, so the copy may share them).
        if (kind == Kind::ringing || kind == Kind::tail) {
            const long start = (kind == Kind::ringing ? 1 : 30) * static_cast<long>(rate);
            float pre[64];
            for (long s = 0; s < start; s += 64) marimba_render(v_, in_, pre, 64);
            snapshot_ = v_;
            replay_ = 5 * static_cast<long>(rate);
        }
    }
    ~Scene() { marimba_free(v_); }
    Scene(const Scene &) = delete;
    Scene &operator=(const Scene &) = delete;

    void play(Render render, long blocks) {
        for (long b = 0; b < blocks; ++b) block(render);
    }
    // One block, added to MIX (n samples) when given.
    void block(Render render, float *mix = nullptr) {
        next();
        render(v_, in_, out_.data(), n_);
        played(mix);
    }
    // A block in two halves, for a bank: the scene's next controls, then,
    // once the samples are in out(), their mix.
    const float (&next())[marimba_input_count] {
        if (striking_ && done_ >= strike_period) {
            done_ -= strike_period;
            in_[marimba_amplitude] = in_[marimba_amplitude] == 0.8f ? 0.7f : 0.8f;
        } else if (replay_ && done_ >= replay_) {
            done_ = 0;
            v_ = snapshot_;
        }
        return in_;
    }
    void played(float *mix) {
        if (mix) {
            for (int i = 0; i < n_; ++i) mix[i] += out_[i];
        }
        benchmark::DoNotOptimize(out_.data());
        benchmark::ClobberMemory();
        done_ += n_;
    }
    MarimbaVoice &voice() { return v_; }
    float *out() { return out_.data(); }

private:
    MarimbaVoice v_{};
    MarimbaVoice snapshot_{};
    float in_[marimba_input_count] = {0.5f, 0.4f, 0.8f, 6.0f, 0.0f, 440.0f};
    int n_;
    std::vector<float> out_;
    bool striking_ = false;
    long replay_ = 0;
    long done_;
};

Render render_of(bool reference) { return reference ? marimba_render_reference : marimba_render; }

void run(benchmark::State &state, Kind kind, MarimbaPath path, int n, bool flush) {
    if (flush && !standin::FlushScope::supported()) {
        state.SkipWithError("no flush-to-zero on this processor");
        return;
    }
    marimba_force_path(path);
    const standin::FlushScope mode(flush);
    Scene reference(kind, n), fast(kind, n);
    const long blocks = std::max(1L, stretch / n);
    bench::Turns turns;
    for (auto _ : state)
        turns.both([&] { reference.play(render_of(true), blocks); }, [&] { fast.play(render_of(false), blocks); });
    turns.report(state, static_cast<double>(blocks) * n);
    marimba_unforce_path();
}

// A bank of VOICES voices playing one scene together, mixed, at 64 samples a
// block: each voice at its own pitch, the strikes spread over their period.
// The cost per voice and sample of three banks in alternating stretches: the
// plain reference loop on each voice (`reference`), the bank's lanes
// (`fast`), and the one-voice loop on each voice (`alone`, with `alone_ratio`
// against the reference).
void run_bank(benchmark::State &state, Kind kind, int voices, bool flush) {
    if (flush && !standin::FlushScope::supported()) {
        state.SkipWithError("no flush-to-zero on this processor");
        return;
    }
    const standin::FlushScope mode(flush);
    constexpr int n = 64;
    using Bank = std::vector<std::unique_ptr<Scene>>;
    auto make = [&] {
        Bank bank;
        for (int k = 0; k < voices; ++k)
            bank.push_back(std::make_unique<Scene>(kind, n, 220.0f * (1.0f + 0.25f * static_cast<float>(k)),
                                                   strike_period * k / voices));
        return bank;
    };
    Bank banks[3] = {make(), make(), make()};  // reference, lanes, alone
    std::vector<float> mix(n);
    std::vector<MarimbaVoice *> lane_voices;
    std::vector<float *> lane_out;
    for (auto &voice : banks[1]) {
        lane_voices.push_back(&voice->voice());
        lane_out.push_back(voice->out());
    }
    auto play = [&](int which) {
        std::fill(mix.begin(), mix.end(), 0.0f);
        Bank &bank = banks[which];
        if (which == 1) {
            for (auto &voice : bank) marimba_apply_controls(voice->voice(), voice->next());
            marimba_bank_render_samples(lane_voices.data(), lane_out.data(), voices, n);
            for (auto &voice : bank) voice->played(mix.data());
        } else {
            for (auto &voice : bank) voice->block(which == 0 ? marimba_render_reference : marimba_render, mix.data());
        }
        benchmark::DoNotOptimize(mix.data());
    };
    using Clock = std::chrono::steady_clock;
    Clock::duration spent[3]{};
    const long blocks = stretch / n;
    int first = 0;
    for (auto _ : state) {
        for (int k = 0; k < 3; ++k) {
            const int which = (first + k) % 3;
            const Clock::time_point t0 = Clock::now();
            for (long b = 0; b < blocks; ++b) play(which);
            spent[which] += Clock::now() - t0;
        }
        first = (first + 1) % 3;  // each bank in turn goes first
    }
    const double total = static_cast<double>(state.iterations()) * static_cast<double>(blocks) * n * voices;
    double ns[3];
    for (int k = 0; k < 3; ++k) ns[k] = std::chrono::duration<double, std::nano>(spent[k]).count() / total;
    state.counters["reference"] = ns[0];
    state.counters["fast"] = ns[1];
    state.counters["ratio"] = ns[1] / ns[0];
    state.counters["alone"] = ns[2];
    state.counters["alone_ratio"] = ns[2] / ns[0];
}

// The console output, then one line per case: the medians over repetitions
// (or the single run's values).
class TableReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &r : runs) {
            if (r.error_occurred) continue;
            const bool aggregate = r.run_type == Run::RT_Aggregate;
            if (aggregate ? r.aggregate_name != "median" : r.repetitions > 1) continue;
            Row &row = rows_[r.run_name.str()];
            row.reference = r.counters.at("reference").value;
            row.fast = r.counters.at("fast").value;
            row.ratio = r.counters.at("ratio").value;
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\n%-42s %10s %10s %7s\n", "case (ns per sample)", "reference", "fast", "ratio");
        for (const auto &[name, row] : rows_)
            std::printf("%-42s %10.2f %10.2f %7.3f\n", name.c_str(), row.reference, row.fast, row.ratio);
    }

private:
    struct Row {
        double reference, fast, ratio;
    };
    std::map<std::string, Row> rows_;
};

}  // namespace

int main(int argc, char **argv) {
    for (int k = 0; k < marimba_path_count; ++k) {
        const auto path = static_cast<MarimbaPath>(k);
        if (!marimba_path_supported(path)) continue;
        for (const Case &c : cases)
            for (int n : {1, 64, 512})
                for (bool flush : {false, true}) {
                    const std::string name = std::string("marimba/") + marimba_path_name(path) + "/" + c.name +
                                             "/n" + std::to_string(n) + (flush ? "/ftz" : "/strict");
                    const Kind kind = c.kind;
                    benchmark::RegisterBenchmark(name.c_str(), [=](benchmark::State &s) {
                        run(s, kind, path, n, flush);
                    })->Unit(benchmark::kMillisecond);
                }
    }
    // Voice banks on the paths the instruments take, ns per voice and sample.
    for (const Case &c : {cases[0], cases[2], cases[3]})
        for (int voices : {1, 4, 8, 16})
            for (bool flush : {false, true}) {
                const std::string name = std::string("bank/") + c.name + "/voices" + std::to_string(voices) +
                                         (flush ? "/ftz" : "/strict");
                const Kind kind = c.kind;
                benchmark::RegisterBenchmark(name.c_str(), [=](benchmark::State &s) {
                    run_bank(s, kind, voices, flush);
                })->Unit(benchmark::kMillisecond);
            }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    TableReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
