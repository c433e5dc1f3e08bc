// The rate-independent form of the water-drop model, measured on rendered
// samples at 48, 88.2, 96 and 192 kHz against 44.1 kHz: as many drops per
// second, and each drop decays and sweeps for as long.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "drops.h"
#include "partials.h"

namespace {

const double rates[] = {48000.0, 88200.0, 96000.0, 192000.0};

// Renders a sample at a time, so that each drop shows in the model: a drop
// restarts the excitation at its peak, which the sample's decay then scales.
struct OneByOne {
    DropModel m{};
    std::vector<float> mono;  // left plus right: the sound before its balance
    long drops = 0;

    OneByOne(double rate) { drops_init(m, static_cast<float>(rate), true); }
    // COUNT_VALUE equal to the last applied count leaves the slot as it is.
    void render(double count_value, long n) {
        for (long i = 0; i < n; ++i) {
            float left, right;
            drops_render(m, count_value, 500.0f, 0.9f, 0.9f, &left, &right, 1);
            drops += m.drop_level == static_cast<float>(static_cast<double>(m.drop_peak) * m.level_decay);
            mono.push_back(left + right);
        }
    }
};

TEST(DropRates, DropsPerSecondAreThoseOf44100AtEveryRate) {
    struct Case {
        double count, seconds;
    };
    for (const Case c : {Case{30, 60}, Case{300, 6}, Case{3000, 1}}) {
        // (count + 1) in 32768 per sample at 44100 Hz.
        const double want = (c.count + 1) / 32768.0 * 44100.0;
        for (const double rate : {44100.0, 48000.0, 88200.0, 96000.0, 192000.0}) {
            OneByOne r(rate);
            r.render(c.count, std::lround(c.seconds * rate));
            const double per_second = static_cast<double>(r.drops) / c.seconds;
            std::printf("count %5.0f at %6.0f Hz: %8.1f drops/s (%+.2f %%)\n", c.count, rate, per_second,
                        100.0 * (per_second / want - 1.0));
            EXPECT_NEAR(per_second / want, 1.0, 0.05) << "count " << c.count << " at " << rate << " Hz";
        }
    }
}

// One drop, then none: its resonator's sweep (how long its frequency keeps
// rising) and the decay of the sound.
struct Drop {
    double sweep_s = 0, decay_s = 0, rise = 0;
};

Drop one_drop(double rate, uint32_t seed) {
    OneByOne r(rate);
    rand15_seed(seed);
    float before[3];
    for (int i = 0; i < 3; ++i) before[i] = r.m.resonance_hz[i];
    r.m.count = 32767;  // a drop at the next sample
    r.render(r.m.last_count, 1);
    int j = 0;
    while (j < 2 && r.m.resonance_hz[j] == before[j]) ++j;
    r.m.count = 0;  // and none after it
    const float start_hz = r.m.resonance_hz[j];
    long sweeping = 0;
    for (long i = 0; i < std::lround(0.3 * rate); ++i) {
        const float hz = r.m.resonance_hz[j];
        r.render(r.m.last_count, 1);
        sweeping += r.m.resonance_hz[j] != hz;
    }
    EXPECT_EQ(r.drops, 1);
    return {static_cast<double>(sweeping) / rate, partials::level_decay_s(r.mono, rate, 0.01, 0.1),
            r.m.resonance_hz[j] / start_hz};
}

TEST(DropRates, EachDropDecaysAndSweepsAsAt44100) {
    for (const uint32_t seed : {0u, 1u, 2u, 3u}) {
        const Drop want = one_drop(44100.0, seed);
        ASSERT_GT(want.sweep_s, 0.01) << "seed " << seed;
        for (const double rate : rates) {
            const Drop got = one_drop(rate, seed);
            std::printf("seed %u at %6.0f Hz: sweep %+.3f %%, rise %+.3f %%, decay %+.3f %%\n", seed, rate,
                        100.0 * (got.sweep_s / want.sweep_s - 1.0), 100.0 * (got.rise / want.rise - 1.0),
                        100.0 * (got.decay_s / want.decay_s - 1.0));
            EXPECT_NEAR(got.sweep_s / want.sweep_s, 1.0, 0.02) << "seed " << seed << " at " << rate;
            EXPECT_NEAR(got.rise / want.rise, 1.0, 0.02) << "seed " << seed << " at " << rate;
            EXPECT_NEAR(got.decay_s / want.decay_s, 1.0, 0.02) << "seed " << seed << " at " << rate;
        }
    }
}

// The level of the rain: a drop's noise burst has more samples at a higher
// rate, which its peak makes up for.
TEST(DropRates, RainIsAsLoudAsAt44100) {
    double base = 0;
    for (const double rate : {44100.0, 48000.0, 88200.0, 96000.0, 192000.0}) {
        OneByOne r(rate);
        r.render(300, std::lround(6 * rate));
        double e = 0;
        for (float x : r.mono) e += static_cast<double>(x) * x;
        const double db = 10.0 * std::log10(e / static_cast<double>(r.mono.size()));
        if (rate == 44100.0) base = db;
        std::printf("rain at count 300, %6.0f Hz: %+.2f dB against 44100 Hz\n", rate, db - base);
        EXPECT_NEAR(db, base, 0.5) << rate << " Hz";
    }
}

}  // namespace
