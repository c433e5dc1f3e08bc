// The vector cosine of the resonator coefficients against libm, bit for bit,
// on every path this CPU runs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "a1_cos.h"
#include "a1_cos_args.h"

namespace {

struct Tally {
    std::size_t values = 0, fallbacks = 0, mismatches = 0;
    std::string first;  // the first mismatch, for the message
};

uint32_t bits(float f) {
    uint32_t b;
    std::memcpy(&b, &f, sizeof b);
    return b;
}

// Runs the path over ARGS in blocks of 1 to 199 values, so that every tail
// length of every path is taken, and compares each value with libm's.
void check(A1CosPath path, const std::vector<double> &args, Tally &t) {
    std::vector<float> got(args.size());
    std::size_t i = 0;
    for (int len = 1; i < args.size(); len = len % 199 + 1) {
        const int n = static_cast<int>(std::min<std::size_t>(len, args.size() - i));
        t.fallbacks += static_cast<std::size_t>(a1cos_block_on(path, args.data() + i, got.data() + i, n));
        i += static_cast<std::size_t>(n);
    }
    for (std::size_t k = 0; k < args.size(); ++k) {
        const float want = a1cos_libm(args[k]);
        if (bits(got[k]) != bits(want)) {
            if (t.mismatches++ == 0) {
                std::ostringstream s;
                s << std::hexfloat << "angle " << args[k] << ": " << got[k] << ", libm " << want;
                t.first = s.str();
            }
        }
    }
    t.values += args.size();
}

using Fill = void (*)(a1args::Rng &, std::vector<double> &, std::size_t);

// N arguments of one kind, a million at a time.
Tally run(A1CosPath path, Fill fill, std::size_t n, uint64_t seed) {
    a1args::Rng rng{seed};
    Tally t;
    std::vector<double> args;
    for (std::size_t done = 0; done < n; done += args.size()) {
        args.clear();
        fill(rng, args, std::min<std::size_t>(n - done, 1 << 20));
        check(path, args, t);
    }
    return t;
}

class A1Cos : public testing::TestWithParam<A1CosPath> {
protected:
    void SetUp() override {
        if (!a1cos_supported(GetParam())) GTEST_SKIP() << "this CPU lacks " << a1cos_path_name(GetParam());
    }
};

// 10^7 arguments in all. Next to the midpoints the rounding test sends most
// values to libm; on sweeps and random angles almost none.
TEST_P(A1Cos, EqualsLibmBitForBit) {
    struct Kind {
        const char *name;
        Fill fill;
        std::size_t n;
        double min_fallback_rate, max_fallback_rate;
    };
    const Kind kinds[] = {
        {"sweeps", a1args::sweeps, 4'000'000, 0.0, 1e-4},
        {"random", a1args::random_angles, 2'000'000, 0.0, 0.01},  // a sixth lie beyond the fast range
        {"midpoints", a1args::midpoints, 3'000'000, 0.25, 1.0},
        {"near zeros", a1args::near_zeros, 1'000'000, 0.01, 1.0},
    };
    std::size_t total = 0;
    for (const Kind &k : kinds) {
        const Tally t = run(GetParam(), k.fill, k.n, 0x5eed0000u + total);
        total += t.values;
        EXPECT_EQ(t.mismatches, 0u) << k.name << ": " << t.first;
        const double rate = static_cast<double>(t.fallbacks) / static_cast<double>(t.values);
        EXPECT_GE(rate, k.min_fallback_rate) << k.name;
        EXPECT_LE(rate, k.max_fallback_rate) << k.name;
        RecordProperty(std::string(k.name) + " fallbacks", std::to_string(t.fallbacks));
    }
    EXPECT_GE(total, 10'000'000u);
}

// Not a number, infinities and angles beyond the fast range all take libm;
// zero, subnormals and exact multiples of pi/2 stay on the fast path or not,
// but come out as libm's.
TEST_P(A1Cos, SpecialValues) {
    const std::vector<double> args = a1args::specials();
    Tally t;
    check(GetParam(), args, t);
    EXPECT_EQ(t.mismatches, 0u) << t.first;
    std::size_t outside = 0;
    for (double x : args) outside += !(std::fabs(x) <= 65536.0);
    EXPECT_GE(t.fallbacks, outside);
}

// From sweep frequencies: the angle formed in the path equals the model's, on
// sweeps at every rate, on frequencies that overflow the angle's range or are
// not numbers, and at a rate of 0 (angles that are not numbers).
TEST_P(A1Cos, SweepFrequenciesEqualLibmOfTheModelsAngle) {
    a1args::Rng rng{77};
    std::vector<double> hz;
    while (hz.size() < 200'000) {
        float f = static_cast<float>(0.1 * std::pow(3e5, rng.unit()) * (rng.coin() ? -1 : 1));
        for (int k = 0; k < 1000; ++k, f = static_cast<float>(f * 1.0001)) hz.push_back(f * 1.0001);
    }
    for (double f : {0.0, -0.0, 1e30, -1e30, 3e38, std::numeric_limits<double>::infinity(),
                     std::numeric_limits<double>::quiet_NaN()})
        hz.push_back(f);
    std::vector<float> got(hz.size());
    for (float rate : {22050.0f, 44100.0f, 96000.0f, 0.0f, 1e-30f}) {
        std::size_t fallbacks = 0, mismatches = 0;
        for (std::size_t i = 0, len = 1; i < hz.size(); i += len, len = len % 67 + 1) {
            const int n = static_cast<int>(std::min(len, hz.size() - i));
            fallbacks += static_cast<std::size_t>(a1cos_sweep_block_on(GetParam(), &hz[i], rate, &got[i], n));
        }
        for (std::size_t i = 0; i < hz.size(); ++i) {
            const float want = a1cos_libm(a1cos_sweep_angle(hz[i], rate));
            if (bits(got[i]) != bits(want) && mismatches++ == 0)
                ADD_FAILURE() << "rate " << rate << ", " << hz[i] << " Hz: " << got[i] << ", libm " << want;
        }
        EXPECT_EQ(mismatches, 0u) << "rate " << rate;
        if (rate >= 22050.0f) {
            EXPECT_LT(fallbacks, hz.size() / 1000) << "rate " << rate;  // mostly fast
        }
    }
}

TEST_P(A1Cos, ForcedPathIsTaken) {
    a1cos_force(GetParam());
    EXPECT_EQ(a1cos_path(), GetParam());
    const double angle[3] = {0.1, 1e9, 2.0};
    float a1[3];
    EXPECT_EQ(a1cos_block(angle, a1, 3), 1);  // 1e9 from libm
    EXPECT_EQ(a1[2], a1cos_libm(2.0));
    a1cos_unforce();
}

INSTANTIATE_TEST_SUITE_P(Paths, A1Cos,
                         testing::Values(A1CosPath::portable, A1CosPath::sse2, A1CosPath::avx2_fma, A1CosPath::avx512),
                         [](const testing::TestParamInfo<A1CosPath> &p) { return a1cos_path_name(p.param); });

TEST(A1CosDispatch, UnforcedTakesTheFastestAndUnsupportedIsIgnored) {
    a1cos_unforce();
    const A1CosPath best = a1cos_supported(A1CosPath::avx512)     ? A1CosPath::avx512
                           : a1cos_supported(A1CosPath::avx2_fma) ? A1CosPath::avx2_fma
                           : a1cos_supported(A1CosPath::sse2)     ? A1CosPath::sse2
                                                                  : A1CosPath::portable;
    EXPECT_EQ(a1cos_path(), best);
    a1cos_force(A1CosPath::portable);
    for (int p = 0; p < a1cos_path_count; ++p) {
        const auto path = static_cast<A1CosPath>(p);
        if (!a1cos_supported(path)) {
            a1cos_force(path);
            EXPECT_EQ(a1cos_path(), A1CosPath::portable);
        }
    }
    a1cos_unforce();
}

}  // namespace
