// drops_render against the reference tick loop, bit for bit: outputs, every
// field of the model and the generator state, on seeded random control
// sequences, for every coefficient path this CPU runs, with strict IEEE
// arithmetic and with subnormals flushed.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "a1_cos.h"
#include "drops.h"
#include "drops_reference.h"
#include "flush_scope.h"

namespace {

constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

struct Rng {
    uint64_t s;
    uint64_t next() {
        s = s * 6364136223846793005u + 1442695040888963407u;
        return s >> 33;
    }
    double unit() { return static_cast<double>(next()) / 2147483648.0; }
    int below(int n) { return static_cast<int>(next() % static_cast<uint64_t>(n)); }
    template <class T, std::size_t N>
    T pick(const T (&v)[N]) {
        return v[below(N)];
    }
};

// Counts 0 to 40000, whole or not, with the edges and hostile values.
double any_count(Rng &g) {
    static const double odd[] = {0, 1, 2.5, -3, 32766, 32767, 32768, 40000, 3e9, -3e9, 1e300, inf, -inf, nan};
    switch (g.below(4)) {
        case 0: return g.pick(odd);
        case 1: return std::floor(g.unit() * 40001);
        case 2: return g.unit() * 40000;
        default: return std::floor(std::pow(2.0, g.unit() * 9));  // sparse: 1 to 512
    }
}

// Frequencies 0.1 Hz to 30 kHz, and beyond.
float any_frequency(Rng &g) {
    static const float odd[] = {0, -500, 22050, 44100, 60000, 1e6f, 1e20f, 3e38f, inf, -inf, nan, 1e-40f};
    if (g.below(5) == 0) return g.pick(odd);
    return static_cast<float>(0.1 * std::pow(3e5, g.unit()));
}

float any_share(Rng &g) {  // spacing and spread
    static const float odd[] = {0.9f, 0, 1, -1, 2.5f, 100, 1e30f, inf, nan};
    if (g.below(4) == 0) return g.pick(odd);
    return static_cast<float>(g.unit() * 1.5 - 0.25);
}

float any_rate(Rng &g) {
    static const float rates[] = {44100, 48000, 22050, 96000, 8000, 1, 0, -44100, 1e-30f, 1e9f, inf, nan};
    return g.pick(rates);
}

// Vector lengths: both sides of the switch between drops_render's kernels,
// and both sides of one chunk and of two (32 samples each).
int any_length(Rng &g) {
    constexpr int t = drops_chunked_from;
    static const int lengths[] = {0, 1, 2, 3, t - 1, t, t + 1, 31, 32, 33, 64, 4096, 63, 65, 127, 200};
    return g.pick(lengths);
}

using Render = void (*)(DropModel &, double, float, float, float, float *, float *, int32_t);

// The two kernels side by side, each with its own model and generator state.
struct Pair {
    DropModel fast{}, ref{};
    uint32_t fast_rng = 0, ref_rng = 0;
    std::vector<float> fl, fr, rl, rr;

    explicit Pair(float rate, bool rate_independent = false) {
        drops_init(fast, rate, rate_independent);
        drops_init(ref, rate, rate_independent);  // both seed 0
    }

    void render(double count, float frequency, float spacing, float spread, int n, Render kernel = drops_render) {
        fl.assign(n + 1, -1.0f);
        fr = rl = rr = fl;
        rand15_state = fast_rng;
        kernel(fast, count, frequency, spacing, spread, fl.data(), fr.data(), n);
        fast_rng = rand15_state;
        rand15_state = ref_rng;
        drops_render_reference(ref, count, frequency, spacing, spread, rl.data(), rr.data(), n);
        ref_rng = rand15_state;
    }

    bool same_model() const { return std::memcmp(&fast, &ref, sizeof fast) == 0; }
    bool same_output() const {
        auto eq = [](const std::vector<float> &a, const std::vector<float> &b) {
            return std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
        };
        return eq(fl, rl) && eq(fr, rr);
    }
};

class DropsKernel : public testing::TestWithParam<std::tuple<A1CosPath, bool>> {
protected:
    void SetUp() override {
        if (!a1cos_supported(path())) GTEST_SKIP() << "this CPU lacks " << a1cos_path_name(path());
        a1cos_force(path());
    }
    void TearDown() override { a1cos_unforce(); }
    A1CosPath path() const { return std::get<0>(GetParam()); }
    bool flush() const { return std::get<1>(GetParam()); }
};

// Each sequence holds its controls for a while, as numbers do, or changes
// them every block, as connected signals do; between blocks it clears the
// memories, changes the rate, or writes the count and frequency slots the
// way the host object's number handler does. PICK gives each block its length
// and the kernel that renders it on the fast side.
template <class Pick>
void play_random_sequences(uint64_t seeds, Pick pick) {
    for (uint64_t seed = 1; seed <= seeds; ++seed) {
        Rng g{seed * 0x9e3779b97f4a7c15u};
        // Every other sequence in the rate-independent form, whose constants
        // differ from the model's own away from 44100 Hz.
        Pair p(g.below(3) == 0 ? any_rate(g) : 44100.0f, seed % 2 == 0);
        p.fast_rng = p.ref_rng = rand15_state;
        double count = any_count(g);
        float frequency = any_frequency(g), spacing = any_share(g), spread = any_share(g);
        const bool signals = g.below(3) == 0;
        for (int step = 0; step < 60; ++step) {
            const int event = g.below(16);
            if (event == 0) {
                drops_zero(p.fast);
                drops_zero(p.ref);
            } else if (event == 1) {
                p.fast.sample_rate = p.ref.sample_rate = any_rate(g);
            } else if (event == 2) {
                p.fast.count = p.ref.count = drops_count_from(any_count(g));
            } else if (event == 3) {
                p.fast.frequency = p.ref.frequency = any_frequency(g);
            } else if (event < 6 || signals) {
                count = any_count(g);
                frequency = any_frequency(g);
                spacing = any_share(g);
                spread = any_share(g);
            }
            const auto [n, kernel] = pick(g);
            p.render(count, frequency, spacing, spread, n, kernel);
            ASSERT_TRUE(p.same_output()) << "seed " << seed << ", step " << step << ", n " << n;
            ASSERT_TRUE(p.same_model()) << "seed " << seed << ", step " << step << ", n " << n;
            ASSERT_EQ(p.fast_rng, p.ref_rng) << "seed " << seed << ", step " << step << ", n " << n;
        }
    }
}

TEST_P(DropsKernel, EqualsTheReferenceOnRandomSequences) {
    const standin::FlushScope guard(flush());
    play_random_sequences(40, [](Rng &g) { return std::pair<int, Render>{any_length(g), drops_render}; });
}

// Each kernel at lengths the other one would take, and the state handed from
// one to the other between blocks, in both directions.
TEST_P(DropsKernel, KernelsHandOverOnOneModel) {
    const standin::FlushScope guard(flush());
    play_random_sequences(20, [](Rng &g) {
        const int n = g.below(4) == 0 ? any_length(g) : g.below(2 * drops_chunked_from + 3);
        return std::pair<int, Render>{n, g.below(2) == 0 ? drops_render_ticks_only : drops_render_chunks_only};
    });
}

// Scenes the random sequences reach rarely: a drop at every sample until the
// resonators blow up and restart, a long decay into subnormals, and a sweep
// whose angle stops being a number mid-block.
TEST_P(DropsKernel, EqualsTheReferenceOnEdgeScenes) {
    const standin::FlushScope guard(flush());
    struct Scene {
        const char *name;
        double count;
        float frequency, spacing, spread;
        int blocks, n;
    };
    const Scene scenes[] = {
        {"storm", 32767, 1000, 0.25f, 0.25f, 40, 4096},
        {"decay", 1, 500, 0.9f, 0.9f, 40, 4096},
        {"dense low", 5000, 30, 0.5f, 0.9f, 20, 4096},
        {"near nyquist", 200, 22000, 0.1f, 0.05f, 20, 4096},
    };
    for (const Scene &s : scenes) {
        for (const float rate : {44100.0f, 192000.0f}) {
            // Each scene in long blocks, and its first 20000 samples a
            // sample or two at a time, in the short-block kernel.
            for (const int n : {s.n, 1, 2}) {
                Pair p(rate, rate != 44100.0f);
                p.fast_rng = p.ref_rng = rand15_state;
                const int blocks = n == s.n ? s.blocks : 20000 / n;
                for (int b = 0; b < blocks; ++b) {
                    p.render(s.count, s.frequency, s.spacing, s.spread, n);
                    ASSERT_TRUE(p.same_output() && p.same_model())
                        << s.name << " at " << rate << ", n " << n << ", block " << b;
                }
            }
        }
    }
    // The storm again in blocks of mixed short lengths, so that restarts come
    // in both kernels and at the switch between them. A probe, the reference
    // a sample at a time, counts the restarts: a resonator at rest in a storm.
    {
        Pair p(44100);
        p.fast_rng = p.ref_rng = rand15_state;
        DropModel probe = p.ref;
        uint32_t probe_rng = p.ref_rng;
        constexpr int t = drops_chunked_from;
        const int lengths[] = {1, t - 1, t, 2, t + 1, 1, 7, 64};
        int restarts = 0;
        for (int done = 0, b = 0; done < 60000; ++b) {
            const int n = lengths[b % std::size(lengths)];
            p.render(32767, 1000, 0.25f, 0.25f, n);
            ASSERT_TRUE(p.same_output() && p.same_model()) << "short storm, block " << b;
            rand15_state = probe_rng;
            for (int i = 0; i < n; ++i, ++done) {
                float left, right;
                drops_render_reference(probe, 32767, 1000, 0.25f, 0.25f, &left, &right, 1);
                for (const DropResonator &r : probe.resonators) restarts += done > 100 && r.y1 == 0 && r.y2 == 0;
            }
            probe_rng = rand15_state;
        }
        EXPECT_GT(restarts, 0);
    }
    // A storm's tail with no drops (a count of 0 in the slot), in blocks of
    // mixed lengths, until under flush-to-zero the level and every gain are
    // zeros, and a clearing of the memories in it; then drops again, the
    // first of them inside a chunk. The drops lie above a quarter of the
    // rate, where a1 is positive and the zeros after the clearing take the
    // noise's signs.
    {
        Pair p(44100);
        p.fast_rng = p.ref_rng = rand15_state;
        p.render(32767, 14000, 0.25f, 0.25f, 300);
        p.fast.count = p.ref.count = p.fast.last_count = p.ref.last_count = 0;
        auto at_rest = [](const DropModel &m) {
            return m.drop_level == 0 && m.drop_gain[0] == 0 && m.drop_gain[1] == 0 && m.drop_gain[2] == 0;
        };
        const int lengths[] = {4096, 1, 37, 64, 2, 100, 3};
        int rest = 0;
        for (int b = 0; b < 50; ++b) {
            if (b == 40) {
                drops_zero(p.fast);
                drops_zero(p.ref);
            }
            p.render(0, 14000, 0.25f, 0.25f, b < 25 ? 4096 : lengths[b % std::size(lengths)]);
            ASSERT_TRUE(p.same_output() && p.same_model()) << "tail, block " << b;
            rest += at_rest(p.ref);
        }
        if (flush()) {
            EXPECT_GT(rest, 10);
        }
        for (const int n : {50, 64, 1, 200}) {
            p.render(2000, 1000, 0.25f, 0.25f, n);
            ASSERT_TRUE(p.same_output() && p.same_model()) << "drops again, " << n;
        }
    }
    // The rate becomes 0 while every resonator sweeps: from then on each keeps
    // its coefficient, in long blocks and in blocks of one.
    for (const int n : {64, 1}) {
        Pair p(44100);
        p.fast_rng = p.ref_rng = rand15_state;
        p.render(20, 800, 0.25f, 0.25f, 64);
        p.fast.sample_rate = p.ref.sample_rate = 0;
        const float a1 = p.fast.resonators[0].a1;
        for (int done = 0; done < 64; done += n) {
            p.render(20, 800, 0.25f, 0.25f, n);
            ASSERT_TRUE(p.same_output() && p.same_model()) << "n " << n << ", sample " << done;
        }
        EXPECT_EQ(p.fast.resonators[0].a1, a1) << "n " << n;
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, DropsKernel,
                         testing::Combine(testing::Values(A1CosPath::portable, A1CosPath::sse2, A1CosPath::avx2_fma,
                                                          A1CosPath::avx512),
                                          testing::Bool()),
                         [](const testing::TestParamInfo<DropsKernel::ParamType> &p) {
                             return std::string(a1cos_path_name(std::get<0>(p.param))) +
                                    (std::get<1>(p.param) ? "_flush" : "_strict");
                         });

}  // namespace
