// a1_cos_sweep: the long check of the vector cosine against libm, too long
// for CI. Every float frequency from 0.5 Hz to 20 MHz at four sample rates,
// with and without one sweep step (as angles, and again through the entry
// that forms the angles from the frequencies), and 10^8 each of long sweeps, random
// angles, angles next to rounding midpoints and angles near the zeros of cos,
// on every path this CPU runs. Exit status 1 on any mismatch.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <bit>
#include <cinttypes>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "a1_cos.h"
#include "a1_cos_args.h"

namespace {

struct Count {
    uint64_t values = 0, fallbacks = 0, mismatches = 0;
};

struct Set {
    const char *name;
    uint64_t chunks;
    // The arguments of one chunk: angles, or with a rate, sweep frequencies
    // for the entry that forms the angles itself.
    void (*fill)(uint64_t chunk, std::vector<double> &out);
    float (*rate)(uint64_t chunk) = nullptr;
};

constexpr uint64_t random_chunk = 1 << 16;

// 2^16 consecutive floats from 0.5 up, each at the four rates, as it stands
// and after one sweep step.
void frequencies(uint64_t chunk, std::vector<double> &out) {
    const uint32_t first = std::bit_cast<uint32_t>(0.5f), last = std::bit_cast<uint32_t>(2e7f);
    const uint32_t lo = first + static_cast<uint32_t>(chunk << 16);
    const uint32_t hi = std::min<uint32_t>(last + 1, lo + (1u << 16));
    for (uint32_t b = lo; b < hi; ++b) {
        const float hz = std::bit_cast<float>(b);
        for (float rate : a1args::rates) {
            out.push_back(6.283185307 * hz / rate);
            out.push_back(a1args::sweep_angle(hz, rate));
        }
    }
}

// The same floats through the sweep entry: chunk c holds block c / 4 at the
// rate c % 4, as it stands and after one sweep step.
void frequencies_hz(uint64_t chunk, std::vector<double> &out) {
    const uint32_t first = std::bit_cast<uint32_t>(0.5f), last = std::bit_cast<uint32_t>(2e7f);
    const uint32_t lo = first + static_cast<uint32_t>((chunk / 4) << 16);
    const uint32_t hi = std::min<uint32_t>(last + 1, lo + (1u << 16));
    for (uint32_t b = lo; b < hi; ++b) {
        const float hz = std::bit_cast<float>(b);
        out.push_back(hz);
        out.push_back(hz * 1.0001);
    }
}
float rate_of(uint64_t chunk) { return a1args::rates[chunk % 4]; }

template <void (*Gen)(a1args::Rng &, std::vector<double> &, std::size_t)>
void seeded(uint64_t chunk, std::vector<double> &out) {
    a1args::Rng rng{0xa1c05000000000u + chunk};
    Gen(rng, out, random_chunk);
}

const Set sets[] = {
    {"frequencies", ((std::bit_cast<uint32_t>(2e7f) - std::bit_cast<uint32_t>(0.5f)) >> 16) + 1, frequencies},
    {"from hz", 4 * (((std::bit_cast<uint32_t>(2e7f) - std::bit_cast<uint32_t>(0.5f)) >> 16) + 1), frequencies_hz,
     rate_of},
    {"sweeps", 100'000'000 / random_chunk, seeded<a1args::sweeps>},
    {"random", 100'000'000 / random_chunk, seeded<a1args::random_angles>},
    {"midpoints", 100'000'000 / random_chunk, seeded<a1args::midpoints>},
    {"near zeros", 100'000'000 / random_chunk, seeded<a1args::near_zeros>},
};

}  // namespace

int main(int argc, char **argv) {
    CLI::App app{"Checks the vector cosine of the water-drop coefficients against libm, bit for bit."};
    unsigned threads = 4;
    double share = 1.0;
    app.add_option("-j,--threads", threads, "worker threads")->check(CLI::Range(1u, 256u));
    app.add_option("--share", share, "the share of each set's chunks to run, for a shorter check")
        ->check(CLI::Range(1e-6, 1.0));
    CLI11_PARSE(app, argc, argv);

    std::vector<A1CosPath> paths;
    for (int p = 0; p < a1cos_path_count; ++p)
        if (a1cos_supported(static_cast<A1CosPath>(p))) paths.push_back(static_cast<A1CosPath>(p));

    uint64_t total_mismatches = 0, total_values = 0;
    for (const Set &set : sets) {
        const uint64_t chunks = std::max<uint64_t>(1, static_cast<uint64_t>(static_cast<double>(set.chunks) * share));
        std::vector<Count> counts(paths.size());
        std::atomic<uint64_t> next{0};
        std::mutex lock;
        auto work = [&] {
            std::vector<double> args;
            std::vector<float> want, got;
            std::vector<Count> mine(paths.size());
            for (uint64_t c; (c = next++) < chunks;) {
                args.clear();
                set.fill(c, args);
                want.resize(args.size());
                got.resize(args.size());
                const double rate = set.rate ? set.rate(c) : 0.0;
                for (std::size_t i = 0; i < args.size(); ++i)
                    want[i] = a1cos_libm(set.rate ? a1cos_sweep_angle(args[i], rate) : args[i]);
                for (std::size_t p = 0; p < paths.size(); ++p) {
                    // Blocks of 192, the most one chunk of the model asks for.
                    for (std::size_t i = 0; i < args.size(); i += 192) {
                        const int n = static_cast<int>(std::min<std::size_t>(192, args.size() - i));
                        mine[p].fallbacks += static_cast<uint64_t>(
                            set.rate ? a1cos_sweep_block_on(paths[p], &args[i], rate, &got[i], n)
                                     : a1cos_block_on(paths[p], &args[i], &got[i], n));
                    }
                    for (std::size_t i = 0; i < args.size(); ++i) {
                        if (std::bit_cast<uint32_t>(got[i]) == std::bit_cast<uint32_t>(want[i])) continue;
                        if (mine[p].mismatches++ < 10) {
                            std::lock_guard g(lock);
                            std::printf("MISMATCH %s %s: argument %a gives %a, libm %a\n", set.name,
                                        a1cos_path_name(paths[p]), args[i], static_cast<double>(got[i]),
                                        static_cast<double>(want[i]));
                        }
                    }
                    mine[p].values += args.size();
                }
            }
            std::lock_guard g(lock);
            for (std::size_t p = 0; p < paths.size(); ++p) {
                counts[p].values += mine[p].values;
                counts[p].fallbacks += mine[p].fallbacks;
                counts[p].mismatches += mine[p].mismatches;
            }
        };
        std::vector<std::thread> pool;
        for (unsigned t = 0; t < threads; ++t) pool.emplace_back(work);
        for (std::thread &t : pool) t.join();
        for (std::size_t p = 0; p < paths.size(); ++p) {
            const Count &c = counts[p];
            std::printf("%-12s %-9s %12" PRIu64 " angles %10" PRIu64 " from libm (%.2e) %" PRIu64 " mismatches\n",
                        set.name, a1cos_path_name(paths[p]), c.values, c.fallbacks,
                        static_cast<double>(c.fallbacks) / static_cast<double>(c.values), c.mismatches);
            total_mismatches += c.mismatches;
        }
        total_values += counts.empty() ? 0 : counts[0].values;
        std::fflush(stdout);
    }
    std::printf("%" PRIu64 " angles per path, %zu paths, %" PRIu64 " mismatches\n", total_values, paths.size(),
                total_mismatches);
    return total_mismatches == 0 ? 0 : 1;
}
