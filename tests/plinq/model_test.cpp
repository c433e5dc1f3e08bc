// The water-drop model's control rules, and its behaviour under hostile input.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "drops.h"
#include "runtime.h"

namespace {

constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

struct Controls {
    double count = 4;
    float frequency = 500, spacing = 0.9f, spread = 0.9f;
};

struct Stats {
    bool finite = true;
    float peak = 0;
};

DropModel fresh(float sr = 44100) {
    DropModel m{};
    drops_init(m, sr);
    return m;
}

Stats play(DropModel &m, const Controls &c, double seconds, int n = 64) {
    std::vector<float> left(n), right(n);
    Stats s;
    const long blocks = std::lround(seconds * 44100 / n);
    for (long b = 0; b < blocks; ++b) {
        drops_render(m, c.count, c.frequency, c.spacing, c.spread, left.data(), right.data(), n);
        for (int i = 0; i < n; ++i) {
            s.finite = s.finite && std::isfinite(left[i]) && std::isfinite(right[i]);
            s.peak = std::fmax(s.peak, std::fmax(std::fabs(left[i]), std::fabs(right[i])));
        }
    }
    return s;
}

TEST(DropsControls, FirstValueOfExactlyPointNineIsNoChange) {
    DropModel m = fresh();
    float l[4], r[4];
    drops_render(m, 4, 500, 0.9f, 0.9f, l, r, 4);
    EXPECT_EQ(m.spacing, 0.25f);
    EXPECT_EQ(m.spread, 0.25f);
    drops_render(m, 4, 500, 0.5f, 0.6f, l, r, 4);
    EXPECT_EQ(m.spacing, 0.5f);
    EXPECT_EQ(m.spread, 0.6f);
    drops_render(m, 4, 500, 0.9f, 0.9f, l, r, 4);
    EXPECT_EQ(m.spacing, 0.9f);
    EXPECT_EQ(m.spread, 0.9f);
}

TEST(DropsControls, CountChangesSetTheFirstGain) {
    struct Case {
        double value;
        int32_t count;
        float gain0;
    };
    const Case cases[] = {
        {10, 10, static_cast<float>(30.0 * std::log(10.0) / 10.0)},
        {0.7, 1, 0.0f},  // below 1 counts as 1, and ln 1 = 0
        {-1e30, 1, 0.0f},
        {2.5, 2, static_cast<float>(30.0 * std::log(2.5) / 2.5)},
        {1e300, std::numeric_limits<int32_t>::max(), static_cast<float>(30.0 * std::log(1e300) / 1e300)},
        {inf, std::numeric_limits<int32_t>::max(), 0.0f},  // the limit of 30 ln v / v
    };
    for (const Case &c : cases) {
        DropModel m = fresh();
        float l[1], r[1];
        drops_render(m, c.value, 500, 0.9f, 0.9f, l, r, 0);
        EXPECT_EQ(m.count, c.count) << c.value;
        EXPECT_EQ(m.last_count, c.count) << c.value;
        EXPECT_EQ(m.drop_gain[0], c.gain0) << c.value;
    }
}

TEST(DropsControls, NonWholeCountRearmsEveryBlockAndNanNeverChanges) {
    DropModel m = fresh();
    float l[8], r[8];
    drops_render(m, 2.5, 500, 0.9f, 0.9f, l, r, 8);
    drops_render(m, 2.5, 500, 0.9f, 0.9f, l, r, 0);
    EXPECT_EQ(m.drop_gain[0], static_cast<float>(30.0 * std::log(2.5) / 2.5));  // re-armed, undecayed
    drops_render(m, nan, nan, nan, nan, l, r, 0);
    EXPECT_EQ(m.count, 2);
    EXPECT_EQ(m.frequency, 500.0f);
    EXPECT_EQ(m.spacing, 0.25f);
}

TEST(DropsControls, CountConversionSaturates) {
    struct Case {
        double value;
        int32_t expected;
    };
    const Case cases[] = {{2.9, 2},
                          {-2.9, -2},
                          {2147483647.9, 2147483647},
                          {3e9, std::numeric_limits<int32_t>::max()},
                          {-3e9, std::numeric_limits<int32_t>::min()},
                          {-2147483648.5, std::numeric_limits<int32_t>::min()},
                          {inf, std::numeric_limits<int32_t>::max()},
                          {-inf, std::numeric_limits<int32_t>::min()},
                          {nan, 0}};
    for (const Case &c : cases) EXPECT_EQ(drops_count_from(c.value), c.expected) << c.value;
}

TEST(DropsControls, EmptyBlockAppliesControlsWithoutDrawing) {
    DropModel m = fresh();
    const uint32_t state = rand15_state;
    float l[1], r[1];
    drops_render(m, 100, 800, 0.3f, 0.4f, l, r, 0);
    EXPECT_EQ(rand15_state, state);
    EXPECT_EQ(m.count, 100);
    EXPECT_EQ(m.frequency, 800.0f);
    EXPECT_EQ(m.spread, 0.4f);
}

// The generator written out independently, to follow which draw decides what.
struct Draws {
    uint32_t state = 0;  // drops_init seeds 0
    int32_t next() {
        state = state * 214013u + 2531011u;
        return static_cast<int32_t>((state >> 16) & 32767u);
    }
    static double noise(int32_t r) { return (r - 16384) * 6.103516e-05; }
};

// From a fresh model, the draws decide when the first drop comes and what it
// does: at count 100 it is the very first sample, at the default count 4 it
// comes after 156 samples of exact silence.
class DropsFirstDrop : public testing::TestWithParam<int32_t> {};

TEST_P(DropsFirstDrop, FollowsTheDraws) {
    const int32_t count = GetParam();
    DropModel m = fresh();
    Draws d;
    // Each sample without a drop takes the drop test and the excitation noise.
    int first = -1;
    int32_t r_pan = 0, r_j = 0, r_hz = 0, r_gain = 0;
    for (int i = 0; i < 100000 && first < 0; ++i) {
        if ((32767 * d.next()) >> 15 < count) {
            first = i;
            r_pan = d.next();
            r_j = d.next();
            r_hz = d.next();
            r_gain = d.next();
        }
        d.next();
    }
    ASSERT_GE(first, 0);
    EXPECT_EQ(first, count == 100 ? 0 : 156);

    float l = 0, r = 0;
    drops_render(m, count, 500, 0.9f, 0.9f, &l, &r, 0);  // any count change, with no draw
    for (int i = 0; i < first; ++i) {
        drops_render(m, count, 500, 0.9f, 0.9f, &l, &r, 1);
        ASSERT_EQ(l, 0.0f) << "sample " << i;  // no excitation before the first drop
        ASSERT_EQ(r, 0.0f) << "sample " << i;
    }
    const float gain_before[3] = {m.drop_gain[0], m.drop_gain[1], m.drop_gain[2]};
    drops_render(m, count, 500, 0.9f, 0.9f, &l, &r, 1);
    EXPECT_EQ(rand15_state, d.state);

    const int j = (3 * r_j) >> 15;
    const double n = Draws::noise(r_hz);
    const double hz = j == 0 ? 500.0f * (n * 0.25f + (1.0 - 0.25f))
                      : j == 1 ? 500.0f * (n * 0.25f + 1.0)
                               : 500.0f * (2.0 * n * 0.25f + 2.0 * 0.25f + 1.0);
    const float gain = static_cast<float>(std::fabs(Draws::noise(r_gain)));
    EXPECT_EQ(m.pan_left, static_cast<float>(r_pan * 3.0519e-05));
    EXPECT_EQ(m.pan_right, static_cast<float>(1.0 - r_pan * 3.0519e-05));
    // The picked resonator's frequency and gain come from the drop's draws,
    // then take this sample's sweep and decay step.
    const bool sweeps = gain * 0.9985 > 0.001;
    EXPECT_EQ(m.resonance_hz[j], sweeps ? static_cast<float>(static_cast<float>(hz) * 1.0001) : static_cast<float>(hz));
    EXPECT_EQ(m.drop_gain[j], static_cast<float>(gain * 0.9985));
    for (int k = 0; k < 3; ++k) {
        if (k == j) continue;
        EXPECT_EQ(m.drop_gain[k], static_cast<float>(gain_before[k] * 0.9985));
    }
    EXPECT_EQ(m.drop_level, 0.95f);
    EXPECT_NE(l, 0.0f);
}

INSTANTIATE_TEST_SUITE_P(Counts, DropsFirstDrop, testing::Values(100, 4));

TEST(DropsZero, PostsThenClearsMemoriesButKeepsTheExcitation) {
    standin::runtime().clear_console();
    DropModel m = fresh();
    play(m, {5000, 1000, 0.25f, 0.25f}, 0.05);
    ASSERT_GT(m.drop_level, 0.0f);
    const float level = m.drop_level;
    drops_zero(m);
    ASSERT_FALSE(standin::runtime().console().empty());
    EXPECT_EQ(standin::runtime().console().back().text, "plinq: zeroing delay lines");
    for (const DropResonator &r : m.resonators) {
        EXPECT_EQ(r.y1, 0.0f);
        EXPECT_EQ(r.y2, 0.0f);
        EXPECT_EQ(r.value, 0.0f);
    }
    for (float s : m.sum_history) EXPECT_EQ(s, 0.0f);
    EXPECT_EQ(m.drop_level, level);
    // The surviving excitation rings the resonators again.
    EXPECT_GT(play(m, {5000, 1000, 0.25f, 0.25f}, 0.01).peak, 0.0f);
}

TEST(DropsRate, NewRateReachesResonatorsFromTheirNextSweepStep) {
    DropModel m = fresh(44100);
    const float a1_init = m.resonators[2].a1;
    const double hz = m.resonance_hz[0];
    m.sample_rate = 48000;
    // A count of 1.5 gives resonator 0 a gain of 30 ln 1.5 / 1.5, so it sweeps
    // in this one sample (no drop falls in it: the level stays 0).
    float l[1], r[1];
    drops_render(m, 1.5, 500, 0.9f, 0.9f, l, r, 1);
    ASSERT_EQ(m.drop_level, 0.0f);
    const double f = hz * 1.0001;
    const auto a1_at = [&](double sr) { return static_cast<float>(-1.997 * std::cos(6.283185307 * f / sr)); };
    ASSERT_NE(a1_at(48000), a1_at(44100));
    EXPECT_EQ(m.resonators[0].a1, a1_at(48000));
    EXPECT_EQ(m.resonators[2].a1, a1_init);  // not swept: keeps the old rate's value
}

// Hostile values must never produce a non-finite sample, and sane values must
// bring back ordinary output.
struct Hostile {
    const char *name;
    Controls controls;
    float sample_rate = 44100;
    double seconds = 1.0;
};

void PrintTo(const Hostile &h, std::ostream *os) { *os << h.name; }

class DropsHostile : public testing::TestWithParam<Hostile> {};

TEST_P(DropsHostile, StaysFiniteAndRecovers) {
    const Hostile &h = GetParam();
    const Controls sane{30, 900, 0.25f, 0.25f};
    DropModel reference = fresh();
    const Stats normal = play(reference, sane, 2.0);
    ASSERT_GT(normal.peak, 0.0f);

    DropModel m = fresh(h.sample_rate);
    play(m, {20, 900, 0.25f, 0.25f}, 0.05);  // ring first, so the fault meets live state
    const Stats bad = play(m, h.controls, h.seconds);
    EXPECT_TRUE(bad.finite) << h.name;
    EXPECT_LE(bad.peak, 2.5e6f) << h.name;  // 2 x 4 x 3 resonators at their restart limit

    m.sample_rate = 44100;
    drops_zero(m);
    // Each resonator sounds as new from the next drop that picks it; at 40
    // drops a second all three have been picked within the first second.
    const Stats settling = play(m, sane, 1.0);
    EXPECT_TRUE(settling.finite) << h.name;
    const Stats back = play(m, sane, 2.0);
    EXPECT_TRUE(back.finite) << h.name;
    EXPECT_GT(back.peak, 0.0f) << h.name;
    EXPECT_LT(back.peak, 3 * normal.peak) << h.name;
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, DropsHostile,
    testing::Values(Hostile{"infinite frequency", {30, inf, 0.25f, 0.25f}},
                    Hostile{"minus infinite frequency", {30, -inf, 0.25f, 0.25f}},
                    Hostile{"huge frequency", {30, 1e30f, 0.25f, 0.25f}},
                    Hostile{"frequency far above the rate", {30, 16777216.0f, 0.25f, 0.25f}, 44100, 3.0},
                    Hostile{"negative frequency", {30, -900, 0.25f, 0.25f}},
                    Hostile{"infinite spacing", {30, 900, inf, 0.25f}},
                    Hostile{"infinite spread", {30, 900, 0.25f, inf}},
                    Hostile{"spread beyond float range", {30, 900, 0.25f, 3e38f}},
                    Hostile{"spacing beyond float range", {30, 900, -3e38f, 0.25f}},
                    Hostile{"infinite count", {inf, 900, 0.25f, 0.25f}},
                    Hostile{"huge count", {1e30, 1000, 0.25f, 0.25f}},
                    Hostile{"dense drops", {32767, 1000, 0.25f, 0.25f}, 44100, 3.0},
                    Hostile{"non-whole count kept connected", {2.5, 500, 0.25f, 0.25f}, 44100, 8.0},
                    Hostile{"everything NaN", {nan, nan, nan, nan}},
                    Hostile{"sample rate 0", {30, 900, 0.25f, 0.25f}, 0.0f},
                    Hostile{"negative sample rate", {30, 900, 0.25f, 0.25f}, -44100.0f},
                    Hostile{"NaN sample rate", {30, 900, 0.25f, 0.25f}, nan}),
    [](const testing::TestParamInfo<Hostile> &param) {
        std::string s = param.param.name;
        for (char &ch : s)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return s;
    });

TEST(DropsHostileRate, ZeroRateAtInitKeepsCoefficientsFinite) {
    DropModel m = fresh(0.0f);
    for (const DropResonator &r : m.resonators) EXPECT_TRUE(std::isfinite(r.a1));
}

}  // namespace
