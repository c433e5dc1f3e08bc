// Fast against reference in one benchmark: the two kernels run in turns of a
// few thousand samples each, timed apart, so that both meet the same load on
// a shared machine. The counters "reference" and "fast" are ns per sample,
// "ratio" is fast / reference; the reporter ends with a table of them (the
// medians when there are repetitions).
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace bench {

// Accumulates the time of each kernel's turns.
class Turns {
public:
    template <class F>
    void reference(F &&f) {
        reference_ += time(f);
    }
    template <class F>
    void fast(F &&f) {
        fast_ += time(f);
    }
    // One turn of each, the reference first on every other call, so that
    // what one turn leaves the next falls on both alike.
    template <class R, class F>
    void both(R &&reference_turn, F &&fast_turn) {
        if (reference_first_) {
            reference(reference_turn);
            fast(fast_turn);
        } else {
            fast(fast_turn);
            reference(reference_turn);
        }
        reference_first_ = !reference_first_;
    }
    // Sets the three counters, for SAMPLES samples per kernel per iteration.
    void report(benchmark::State &state, double samples) const {
        const double total = static_cast<double>(state.iterations()) * samples;
        state.counters["reference"] = reference_ / total;
        state.counters["fast"] = fast_ / total;
        state.counters["ratio"] = fast_ / reference_;
    }

private:
    template <class F>
    static double time(F &f) {
        const auto start = std::chrono::steady_clock::now();
        f();
        return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    }
    double reference_ = 0, fast_ = 0;
    bool reference_first_ = true;
};

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &r : runs) {
            const bool single = r.run_type == Run::RT_Iteration && r.repetitions <= 1;
            const bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
            const auto ratio = r.counters.find("ratio");
            if (r.error_occurred || !(single || median) || ratio == r.counters.end()) continue;
            rows_.push_back({r.run_name.function_name + "/" + r.run_name.args, r.counters.at("reference").value,
                             r.counters.at("fast").value, ratio->second.value});
        }
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\n%-36s %12s %12s %7s\n", "", "reference", "fast", "ratio");
        for (const Row &row : rows_)
            std::printf("%-36s %9.2f ns %9.2f ns %7.3f\n", row.name.c_str(), row.reference, row.fast, row.ratio);
    }

private:
    struct Row {
        std::string name;
        double reference, fast, ratio;
    };
    std::vector<Row> rows_;
};

}  // namespace bench

// main() with the table at the end.
#define BENCH_MAIN_WITH_RATIOS()                                          \
    int main(int argc, char **argv) {                                     \
        benchmark::Initialize(&argc, argv);                               \
        if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1; \
        bench::RatioReporter reporter;                                    \
        benchmark::RunSpecifiedBenchmarks(&reporter);                     \
        benchmark::Shutdown();                                            \
        return 0;                                                         \
    }
