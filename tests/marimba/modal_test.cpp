// The four-mode voice: strikes, folding of high ratios, note-on and note-off,
// damping, vibrato.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "voice_fixture.h"

namespace {

using Modal = VoiceTest;

TEST_F(Modal, SilentUntilStruck) {
    ModalVoice &m = modal();
    EXPECT_EQ(m.ratios[3], 2.37f);
    EXPECT_EQ(m.radii[0], 0.9997f);
    // The strike player advances even without a strike, so 1000 ticks run past the end of its
    // table, and the output still has to be exactly 0.
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(modal_tick(m), 0.0) << i;
}

TEST_F(Modal, FirstSampleOfAStrikeIsTheScaledExcitation) {
    for (float direct : {0.0f, 0.25f}) {
        ModalVoice &m = modal();
        m.direct_gain = direct;
        m.master_gain = 0.75f;
        for (int i = 0; i < 4; ++i) modal_set_mode_gain(m, i, 0.01f * static_cast<float>(i + 1));
        modal_strike(m, 1.0f);
        EXPECT_EQ(m.envelope.value, 1.0f);  // reached before the first tick
        // The pole is 1 minus the amplitude. At amplitude 1 the filter therefore passes its input
        // unchanged, which keeps the expected first sample a plain product.
        EXPECT_EQ(m.strike_filter.pole, 0.0f);
        EXPECT_EQ(m.strike_filter.input_coef, 1.0f);
        const float vib = m.vibrato_player.buffer[0];
        const double out = modal_tick(m);
        // With the envelope at 1 the excitation is the first table entry times the master gain,
        // rounded to float. The resonators have no history yet, so each adds just this value times
        // its own gain.
        const double e = static_cast<float>(m.strike_player.buffer[0] * 0.75);
        double sum = 0.0;
        for (int i = 0; i < 4; ++i) sum += static_cast<float>(e * m.modes[i].gain);
        // The direct gain shares the output between the modes and the bare excitation: 0.25 takes
        // three quarters of the one and a quarter of the other. The last factor is the vibrato at
        // its depth of 0.05.
        const double want = 2.0 * ((1.0 - direct) * sum + direct * e) * (1.0 + 0.05 * vib);
        EXPECT_NEAR(out, want, 1e-6 * std::fabs(want)) << "direct gain " << direct;
    }
}

TEST_F(Modal, HighRatiosFoldByOctaves) {
    struct Case {
        float base, ratio, stored;
    };
    // A ratio is halved while ratio times base lies above half the rate. 440 x 2443 is 1074920 Hz
    // and takes six halvings to reach about 16796. With a base of 0 the product is 0, so even 1e6
    // is stored as given.
    const Case cases[] = {
        {440.0f, 100.0f, 50.0f},            // 22000 Hz, just below half the rate
        {441.0f, 50.0f, 50.0f},             // exactly at half: not folded
        {440.0f, 2443.0f, 2443.0f / 64.0f},
        {440.0f, 50.0f, 50.0f},
        {440.0f, -1000.0f, -1000.0f},        // a fixed frequency never folds
        {0.0f, 1e6f, 1e6f},
    };
    for (const Case &c : cases) {
        ModalVoice &m = modal();
        m.base_frequency = c.base;
        modal_set_ratio_and_radius(m, 2, c.ratio, 0.999f);
        EXPECT_EQ(m.ratios[2], c.stored) << c.base << " Hz, ratio " << c.ratio;
        // A negative ratio is itself the frequency in Hz, with the sign dropped, whatever the
        // base.
        const float f = c.stored < 0 ? -c.stored : static_cast<float>(static_cast<double>(c.stored) * c.base);
        EXPECT_TUNED(m.modes[2], f, 0.999f, 44100.0f);
    }
}

TEST_F(Modal, FoldedRatioStaysFoldedAndFixedFrequencyStaysPut) {
    ModalVoice &m = modal();
    // The fold happens here, at base 440, and the halved ratio is what gets stored. At 220 Hz the
    // original 100 would fit (22000 Hz), yet the mode sounds at 50 x 220 = 11000.
    modal_set_ratio_and_radius(m, 1, 100.0f, 0.999f);
    modal_set_ratio_and_radius(m, 2, -1000.0f, 0.998f);
    modal_set_frequency(m, 220.0f);
    EXPECT_EQ(m.ratios[1], 50.0f);
    EXPECT_TUNED(m.modes[1], 11000.0f, 0.999f, 44100.0f);
    EXPECT_TUNED(m.modes[2], 1000.0f, 0.998f, 44100.0f);
    modal_set_frequency(m, 0.0f);
    EXPECT_TUNED(m.modes[2], 1000.0f, 0.998f, 44100.0f);
}

TEST_F(Modal, NoteOffDampsAndTheNextStrikeUndoesIt) {
    ModalVoice &m = modal();
    modal_strike(m, 1.0f);
    modal_note_off(m, 1.0f);
    // The damping factor for amplitude 1 is 0.97, giving a working radius of about 0.9697. It goes
    // into the resonators alone; the stored radii stay at 0.9997, and from these the next strike
    // restores the ring.
    const float k = static_cast<float>(1.0 - 1.0 * 0.03);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(m.radii[i], 0.9997f);
        EXPECT_TUNED(m.modes[i], static_cast<float>(static_cast<double>(m.ratios[i]) * 440.0), static_cast<float>(static_cast<double>(k) * 0.9997f), 44100.0f);
    }
    EXPECT_EQ(m.envelope.target, 0.0f);
    EXPECT_EQ(ramp_tick(m.envelope), 0.0f);  // falls at the strike's rate of 1
    modal_strike(m, 0.5f);
    for (int i = 0; i < 4; ++i)
        EXPECT_TUNED(m.modes[i], static_cast<float>(static_cast<double>(m.ratios[i]) * 440.0), 0.9997f, 44100.0f);
}

TEST_F(Modal, NoteOnStrikesThenRetunes) {
    ModalVoice &m = modal();
    for (int i = 0; i < 300; ++i) modal_tick(m);  // the strike player has finished
    ASSERT_EQ(m.strike_player.finished, 1);
    modal_note_on(m, 220.0f, 0.5f);
    EXPECT_EQ(m.base_frequency, 220.0f);
    for (int i = 0; i < 4; ++i)
        EXPECT_TUNED(m.modes[i], static_cast<float>(static_cast<double>(m.ratios[i]) * 220.0), 0.9997f, 44100.0f);
    // The envelope stands at its target without a tick in between, so the first sample after a
    // note-on already has full strength.
    EXPECT_EQ(m.envelope.value, 0.5f);
    EXPECT_EQ(m.strike_player.finished, 0);
    EXPECT_EQ(m.strike_player.read_position, 0.0f);
    EXPECT_EQ(m.strike_filter.pole, 0.5f);
}

TEST_F(Modal, VibratoStandsStillWhileItsGainIsZero) {
    ModalVoice &m = modal();
    modal_strike(m, 1.0f);
    for (int i = 0; i < 10; ++i) modal_tick(m);
    const float pos = m.vibrato_player.read_position;
    m.vibrato_gain = 0.0f;
    for (int i = 0; i < 100; ++i) modal_tick(m);
    EXPECT_EQ(m.vibrato_player.read_position, pos);
    m.vibrato_gain = 0.05f;
    modal_tick(m);
    // One tick after the gain returns, the position is exactly one step past the saved one: the
    // vibrato resumes where it stopped.
    EXPECT_EQ(m.vibrato_player.read_position, static_cast<float>(static_cast<double>(pos) + m.vibrato_player.rate));
}

// Out-of-range strike and note-off amplitudes, and rates that are not
// positive, where the unguarded arithmetic grows without bound, hangs or poisons.
TEST_F(Modal, StrikeAmplitudeIsHeldToTheStableRange) {
    struct Case {
        float in, used;
    };
    // Amplitudes are held to 0 to 2, and NaN counts as 0. The filter pole, 1 minus the amplitude,
    // then stays between -1 and 1; an unheld 2.5 would put it at -1.5, where the filter's output
    // grows with every sample.
    const Case cases[] = {{0.0f, 0.0f}, {0.8f, 0.8f}, {2.0f, 2.0f}, {2.5f, 2.0f}, {1e30f, 2.0f},
                          {-0.1f, 0.0f}, {-1e30f, 0.0f}, {INFINITY, 2.0f}, {-INFINITY, 0.0f}, {NAN, 0.0f}};
    for (const Case &c : cases) {
        ModalVoice &m = modal();
        modal_strike(m, c.in);
        EXPECT_EQ(m.envelope.target, c.used) << c.in;
        EXPECT_EQ(m.strike_filter.pole, static_cast<float>(1.0 - c.used)) << c.in;
        float peak = 0.0f;
        // A full second at 44100 Hz gives a slowly growing output time to show.
        for (int i = 0; i < 44100; ++i) {
            const auto s = static_cast<float>(modal_tick(m));
            ASSERT_TRUE(std::isfinite(s)) << c.in << " at sample " << i;
            peak = std::fmax(peak, std::fabs(s));
        }
        EXPECT_LT(peak, 10.0f) << c.in;
    }
}

TEST_F(Modal, NoteOffNeverLeavesARadiusOfOneOrMore) {
    // Amplitudes whose damped radius would reach 1 or more in magnitude, or not be a number: -0.02
    // gives a factor of 1.0006 and a radius of about 1.0003, while 70 gives a factor of -1.1. Such
    // a mode would build up instead of ringing down.
    for (float a : {-0.02f, -1.0f, -1e30f, 70.0f, 1e30f, INFINITY, -INFINITY, NAN}) {
        ModalVoice &m = modal();
        modal_strike(m, 1.0f);
        modal_note_off(m, a);
        for (const ModeResonator &r : m.modes) EXPECT_GT(r.feedback2, -1.0f) << a;  // -R^2: |R| < 1
        float last = 0.0f;
        for (int i = 0; i < 44100 * 3; ++i) {
            last = static_cast<float>(modal_tick(m));
            ASSERT_TRUE(std::isfinite(last)) << a << " at sample " << i;
        }
        EXPECT_LT(std::fabs(last), 0.01f) << a;  // rings down, does not grow
    }
    // Wherever the damped radius stays below 1 the factor is 1 - 0.03 a as
    // written, negative or not.
    for (float a : {-0.01f, 0.0f, 0.5f, 2.0f, 40.0f, 66.0f}) {
        ModalVoice &m = modal();
        modal_note_off(m, a);
        // These values lie just inside the limits: -0.01 gives 1.0003 x 0.9997, a hair below 1,
        // and 66 gives a factor of -0.98. They must be used unaltered, so a hold that began too
        // early would fail here.
        const float k = static_cast<float>(1.0 - a * 0.03);
        EXPECT_TUNED(m.modes[0], 440.0f, static_cast<float>(static_cast<double>(k) * 0.9997f), 44100.0f);
    }
}

TEST_F(Modal, RateThatIsNotPositiveTunesAsAt44100) {
    ModalVoice &ref = modal(44100.0f);
    for (float sr : {0.0f, -44100.0f, -1.0f, NAN}) {
        ModalVoice &m = modal(sr);  // a negative half rate would fold for ever
        modal_set_ratio_and_radius(m, 1, 100.0f, 0.999f);
        modal_set_ratio_and_radius(ref, 1, 100.0f, 0.999f);
        EXPECT_EQ(m.ratios[0], 1.0f) << sr;  // not folded down to 0
        // Folded as at 44100 Hz: 100 x 440 is 44000, and one halving brings it to 22000, below
        // 22050.
        EXPECT_EQ(m.ratios[1], 50.0f) << sr;
        for (int i = 0; i < 4; ++i) EXPECT_TUNED(m.modes[i], static_cast<float>(static_cast<double>(m.ratios[i]) * 440.0), m.radii[i], 44100.0f);
    }
}

// Base frequencies applied in turn to a fresh voice (ratios 1, 1.3, 1.77,
// 2.37); each ratio halves while its mode lies above half the rate, and stays
// halved. The expected ratios are worked out from the products by hand.
TEST_F(Modal, BaseFrequencyFoldsEachRatioBelowHalfTheRate) {
    constexpr float r1 = 1.3f, r2 = 1.77f, r3 = 2.37f;
    constexpr float top = std::numeric_limits<float>::max();
    // The next float above each half rate is the smallest base at which ratio 1 has to fold, which
    // pins the comparison to strictly above.
    const float past22050 = std::nextafter(22050.0f, INFINITY), past11025 = std::nextafter(11025.0f, INFINITY),
                past4000 = std::nextafter(4000.0f, INFINITY);
    // Scaling by a power of two changes only the exponent, so repeated halving gives the very same
    // float and the ratios can be compared exactly.
    auto x2 = [](float r, int k) { return std::ldexp(r, -k); };  // r / 2^k, exact
    struct Case {
        float rate;
        std::vector<float> bases;  // applied in this order
        float ratios[4];
    };
    // Each expected ratio uses the fewest halvings that bring its product to half the rate or
    // lower. For 1e30 at 44100 Hz, 2^85 leaves about 25849 and 2^86 about 12925; 1.77e30 / 2^86 is
    // still about 22877, so that mode takes one more. With the largest float as base, the products
    // for ratios above 1 exceed the float range, yet the ratios must come out finite.
    const Case cases[] = {
        // 44100 Hz: half 22050.
        {44100, {1000}, {1, r1, r2, r3}},
        {44100, {22050}, {1, r1 / 2, r2 / 2, r3 / 4}},  // 1 x 22050 is half itself: not folded
        {44100, {past22050}, {0.5f, r1 / 2, r2 / 2, r3 / 4}},
        {44100, {30000}, {0.5f, r1 / 2, r2 / 4, r3 / 4}},  // 15000, 19500, 13275, 17775 Hz
        {44100, {1e30f}, {x2(1, 86), x2(r1, 86), x2(r2, 87), x2(r3, 87)}},
        {44100, {top}, {x2(1, 114), x2(r1, 114), x2(r2, 115), x2(r3, 115)}},  // top / 2^114 is about 16384
        {44100, {-500}, {1, r1, r2, r3}},  // negative products never fold
        {44100, {-1e30f}, {1, r1, r2, r3}},
        {44100, {30000, 440, 22050}, {0.5f, r1 / 2, r2 / 4, r3 / 4}},  // coming down restores nothing
        {44100, {440, 30000, 1000, 1e30f, 440}, {x2(1, 86), x2(r1, 86), x2(r2, 87), x2(r3, 87)}},
        // 22050 Hz: half 11025.
        {22050, {440}, {1, r1, r2, r3}},
        {22050, {11025}, {1, r1 / 2, r2 / 2, r3 / 4}},
        {22050, {past11025}, {0.5f, r1 / 2, r2 / 2, r3 / 4}},
        {22050, {30000}, {0.25f, r1 / 4, r2 / 8, r3 / 8}},  // 7500, 9750, 6637.5, 8887.5 Hz
        {22050, {1e30f}, {x2(1, 87), x2(r1, 87), x2(r2, 88), x2(r3, 88)}},
        {22050, {-30000}, {1, r1, r2, r3}},
        {22050, {30000, 220}, {0.25f, r1 / 4, r2 / 8, r3 / 8}},
        // 8000 Hz: half 4000.
        {8000, {1000}, {1, r1, r2, r3}},
        {8000, {4000}, {1, r1 / 2, r2 / 2, r3 / 4}},
        {8000, {past4000}, {0.5f, r1 / 2, r2 / 2, r3 / 4}},
        {8000, {30000}, {0.125f, r1 / 16, r2 / 16, r3 / 32}},  // 3750, 2437.5, 3318.75, 2221.875 Hz
        {8000, {1e30f}, {x2(1, 88), x2(r1, 89), x2(r2, 89), x2(r3, 89)}},  // 1.3e30 / 2^88 is 4200.5
        {8000, {-4001}, {1, r1, r2, r3}},
        {8000, {30000, 1000, 4000}, {0.125f, r1 / 16, r2 / 16, r3 / 32}},
    };
    for (const Case &c : cases) {
        ModalVoice &m = modal(c.rate);
        // All bases go to the same voice, so folds add up along the list: after 30000, a base of
        // 440 finds the ratios already halved. The tuning is then checked against the last base.
        for (float f : c.bases) modal_set_frequency(m, f);
        const float base = c.bases.back();
        EXPECT_EQ(m.base_frequency, base);
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(m.ratios[i], c.ratios[i]) << c.rate << " Hz, last base " << base << ", mode " << i;
            EXPECT_TUNED(m.modes[i], static_cast<float>(static_cast<double>(c.ratios[i]) * base), 0.9997f, c.rate);
        }
    }
}

// The first fold looks at the product rounded to float: 3.99 x 5526.3159...
// is 22050.00057, above half in double but 22050 as a float, so it stays.
TEST_F(Modal, FoldTestsTheProductRoundedToFloat) {
    const float base = 0x1.59650ep+12f;  // 5526.31591796875
    // The second base is one float higher: its product, about 22050.0025, rounds to the float just
    // above 22050, so the ratio is halved.
    for (float f : {base, std::nextafter(base, INFINITY)}) {
        ModalVoice &m = modal();
        modal_set_ratio_and_radius(m, 1, 3.99f, 0.9994f);
        modal_set_frequency(m, f);
        EXPECT_EQ(m.ratios[1], f == base ? 3.99f : 3.99f / 2) << f;
    }
}

TEST_F(Modal, BaseFrequencyThatIsNotFiniteKeepsTheTuning) {
    // Halving infinity gives infinity again, so the folding could never get below half the rate,
    // and a NaN base would spread into the coefficients and from there into every later sample.
    for (float f : {INFINITY, -INFINITY, NAN}) {
        ModalVoice &m = modal();
        modal_set_frequency(m, 30000.0f);
        // Taken after 30000 Hz has folded the ratios, so the comparison covers halved values
        // rather than the initial ones.
        const ModalVoice before = m;
        modal_set_frequency(m, f);
        modal_note_on(m, f, 0.5f);  // the strike happens, the retuning does not
        EXPECT_EQ(m.base_frequency, 30000.0f) << f;
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(m.ratios[i], before.ratios[i]) << f;
            EXPECT_EQ(m.modes[i].feedback1, before.modes[i].feedback1) << f;
        }
        EXPECT_EQ(m.envelope.value, 0.5f);
        for (int i = 0; i < 1000; ++i) ASSERT_TRUE(std::isfinite(modal_tick(m))) << f;
    }
}

}  // namespace
