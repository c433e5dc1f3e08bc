// The four-mode voice: strikes, folding of high ratios, note-on and note-off,
// damping, vibrato.
#include <gtest/gtest.h>

#include <cmath>

#include "voice_fixture.h"

namespace {

using Modal = VoiceTest;

TEST_F(Modal, SilentUntilStruck) {
    ModalVoice &m = modal();
    EXPECT_EQ(m.ratios[3], 2.37f);
    EXPECT_EQ(m.radii[0], 0.9997f);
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
        EXPECT_EQ(m.strike_filter.pole, 0.0f);
        EXPECT_EQ(m.strike_filter.input_coef, 1.0f);
        const float vib = m.vibrato_player.buffer[0];
        const double out = modal_tick(m);
        const double e = static_cast<float>(m.strike_player.buffer[0] * 0.75);
        double sum = 0.0;
        for (int i = 0; i < 4; ++i) sum += static_cast<float>(e * m.modes[i].gain);
        const double want = 2.0 * ((1.0 - direct) * sum + direct * e) * (1.0 + 0.05 * vib);
        EXPECT_NEAR(out, want, 1e-6 * std::fabs(want)) << "direct gain " << direct;
    }
}

TEST_F(Modal, HighRatiosFoldByOctaves) {
    struct Case {
        float base, ratio, stored;
    };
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
        const float f = c.stored < 0 ? -c.stored : static_cast<float>(static_cast<double>(c.stored) * c.base);
        EXPECT_TUNED(m.modes[2], f, 0.999f, 44100.0f);
    }
}

TEST_F(Modal, FoldedRatioStaysFoldedAndFixedFrequencyStaysPut) {
    ModalVoice &m = modal();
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
    EXPECT_EQ(m.vibrato_player.read_position, static_cast<float>(static_cast<double>(pos) + m.vibrato_player.rate));
}

// Out-of-range strike and note-off amplitudes, and rates that are not
// positive, where the written rules grow without bound, hang or poison.
TEST_F(Modal, StrikeAmplitudeIsHeldToTheStableRange) {
    struct Case {
        float in, used;
    };
    const Case cases[] = {{0.0f, 0.0f}, {0.8f, 0.8f}, {2.0f, 2.0f}, {2.5f, 2.0f}, {1e30f, 2.0f},
                          {-0.1f, 0.0f}, {-1e30f, 0.0f}, {INFINITY, 2.0f}, {-INFINITY, 0.0f}, {NAN, 0.0f}};
    for (const Case &c : cases) {
        ModalVoice &m = modal();
        modal_strike(m, c.in);
        EXPECT_EQ(m.envelope.target, c.used) << c.in;
        EXPECT_EQ(m.strike_filter.pole, static_cast<float>(1.0 - c.used)) << c.in;
        float peak = 0.0f;
        for (int i = 0; i < 44100; ++i) {
            const auto s = static_cast<float>(modal_tick(m));
            ASSERT_TRUE(std::isfinite(s)) << c.in << " at sample " << i;
            peak = std::fmax(peak, std::fabs(s));
        }
        EXPECT_LT(peak, 10.0f) << c.in;
    }
}

TEST_F(Modal, NoteOffNeverLeavesARadiusOfOneOrMore) {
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
        EXPECT_EQ(m.ratios[1], 50.0f) << sr;
        for (int i = 0; i < 4; ++i) EXPECT_TUNED(m.modes[i], static_cast<float>(static_cast<double>(m.ratios[i]) * 440.0), m.radii[i], 44100.0f);
    }
}

TEST_F(Modal, BaseFrequencyThatCannotSoundKeepsTheTuning) {
    for (float f : {INFINITY, -INFINITY, NAN, 1e30f, 22051.0f}) {
        ModalVoice &m = modal();
        const ModalVoice before = m;
        modal_set_frequency(m, f);
        modal_note_on(m, f, 0.5f);  // the strike happens, the retuning does not
        EXPECT_EQ(m.base_frequency, 440.0f) << f;
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(m.ratios[i], before.ratios[i]) << f;
            EXPECT_EQ(m.modes[i].feedback1, before.modes[i].feedback1) << f;
        }
        EXPECT_EQ(m.envelope.value, 0.5f);
        for (int i = 0; i < 1000; ++i) ASSERT_TRUE(std::isfinite(modal_tick(m))) << f;
    }
    ModalVoice &m = modal();
    modal_set_frequency(m, 22050.0f);  // half the rate itself still sounds
    EXPECT_EQ(m.base_frequency, 22050.0f);
    modal_set_frequency(m, -1e30f);  // negative frequencies are taken as they come
    EXPECT_EQ(m.base_frequency, -1e30f);
}

}  // namespace
