// The marimba layer: change tests, hardness, position, strikes with random
// repeats, the vibrato controls, empty blocks and a new host rate.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "marimba_rand.h"
#include "voice_fixture.h"

namespace {

using In = float[marimba_input_count];

// The block is filled with -1 beforehand, so a sample that the render leaves unwritten cannot pass
// for silence.
std::vector<float> render(MarimbaVoice &v, const In &in, int n = 64) {
    std::vector<float> out(static_cast<std::size_t>(n), -1.0f);
    marimba_render(v, in, out.data(), n);
    return out;
}

// The state from which the next draw is r0, and the ones from which it is
// 41 (a repeat) and 18467 (none).
constexpr std::uint32_t draws_41 = 1;
// One generator step from state 1, which is the state left behind by the draw of 41. That is why
// two strikes in a row starting from draws_41 draw 41 and then 18467.
constexpr std::uint32_t draws_18467 = 1u * 214013u + 2531011u;

using Marimba = VoiceTest;

TEST_F(Marimba, InitialisesTheBar) {
    MarimbaVoice &v = marimba();
    // At the base of 440 Hz a ratio of 2443 would lie at 1074920 Hz. Six halvings bring it to
    // about 16796 Hz, below half the rate of 44100; five would leave about 33591.
    EXPECT_EQ(v.modal.ratios[3], 2443.0f / 64.0f);
    EXPECT_EQ(v.modal.strike_player.rate, 0.5f);
    EXPECT_EQ(v.modal.master_gain, 1.0f);
    EXPECT_EQ(v.modal.direct_gain, 0.1f);
    EXPECT_EQ(v.modal.modes[3].gain, 0.008f);
}

TEST_F(Marimba, FreshVoiceWithZeroInputsIsSilent) {
    MarimbaVoice &v = marimba();
    marimba_rand_state = draws_41;
    // The inputs stand in the order hardness, position, amplitude, vibrato frequency, vibrato
    // gain, frequency.
    const In zeros = {0, 0, 0, 0, 0, 0};
    for (int b = 0; b < 20; ++b)
        for (float s : render(v, zeros)) ASSERT_EQ(s, 0.0f);
    EXPECT_EQ(marimba_rand_state, draws_41);  // no strike
    EXPECT_EQ(v.modal.base_frequency, 440.0f);
    EXPECT_EQ(v.modal.vibrato_player.rate, 0.0f);
    EXPECT_EQ(v.modal.vibrato_gain, 0.0f);
}

TEST_F(Marimba, HardnessSetsStrikeRateAndExcitation) {
    MarimbaVoice &v = marimba();
    render(v, {0, 0, 0, 0, 0, 0});  // 0 equals the last applied value
    EXPECT_EQ(v.modal.strike_player.rate, 0.5f);
    EXPECT_EQ(v.modal.master_gain, 1.0f);
    struct Case {
        float h, rate, gain;
        int interpolate;
    };
    // The rate is 0.25 times 4 to the power of the hardness and the gain is 0.1 + 1.8 times the
    // hardness, so 0.5 gives 0.5 and 1.0. Hardness 0 has to follow another value here: on a fresh
    // voice it equals the last applied one and changes nothing. Only the rate of 1 is whole and
    // plays without interpolation.
    const Case cases[] = {{0.3f, static_cast<float>(0.25 * std::pow(4.0, 0.3f)), static_cast<float>(0.3f * 1.8 + 0.1), 1},
                          {0.0f, 0.25f, 0.1f, 1},
                          {1.0f, 1.0f, 1.9f, 0},
                          {0.5f, 0.5f, 1.0f, 1}};
    for (const Case &c : cases) {
        render(v, {c.h, 0, 0, 0, 0, 0});
        EXPECT_EQ(v.modal.strike_player.rate, c.rate) << c.h;
        EXPECT_EQ(v.modal.strike_player.interpolate, c.interpolate) << c.h;
        EXPECT_EQ(v.modal.master_gain, c.gain) << c.h;
        EXPECT_EQ(v.hardness, c.h);  // written back into the slot
    }
}

TEST_F(Marimba, PositionSetsTheGainsOfThreeModes) {
    MarimbaVoice &v = marimba();
    render(v, {0, 0.5f, 0, 0, 0, 0});
    EXPECT_EQ(v.modal.modes[0].gain, 0.12f);
    EXPECT_GT(v.modal.modes[1].gain, 0.0f);
    EXPECT_LT(v.modal.modes[1].gain, 0.01f);
    EXPECT_NEAR(v.modal.modes[2].gain, -0.11f, 1e-3f);
    // Position does not reach mode 3, which keeps the gain it was given at initialisation.
    EXPECT_EQ(v.modal.modes[3].gain, 0.008f);
    EXPECT_EQ(v.position, 0.5f);

    render(v, {0, 1.0f, 0, 0, 0, 0});
    EXPECT_NE(v.modal.modes[0].gain, 0.0f);  // single-precision pi leaves a trace
    EXPECT_LT(std::fabs(v.modal.modes[0].gain), 1e-6f);

    render(v, {0, 0.0f, 0, 0, 0, 0});
    EXPECT_EQ(v.modal.modes[0].gain, 0.0f);
    // At position 0 only the fixed phase offsets of 0.05 and -0.05 are left, so modes 1 and 2 keep
    // small gains of about -0.0015 and -0.0055 while mode 0 falls to exactly 0.
    EXPECT_EQ(v.modal.modes[1].gain, static_cast<float>(-0.03 * std::sin(0.05)));
    EXPECT_EQ(v.modal.modes[2].gain, static_cast<float>(0.11 * std::sin(-0.05)));
}

TEST_F(Marimba, StrikesOnlyWhenTheAmplitudeChanges) {
    MarimbaVoice &v = marimba();
    struct Step {
        float amplitude;
        bool strikes;
    };
    // Going from 0.8 to 0 is a change and strikes too. NaN must neither strike nor be remembered:
    // had it been stored, the 0 after it would compare as different and strike.
    const Step steps[] = {{0.8f, true}, {0.8f, false}, {0.0f, true}, {NAN, false}, {0.0f, false}, {0.3f, true}};
    for (const Step &s : steps) {
        // A strike draws from the generator, so a moved state serves as the sign that one took
        // place.
        const std::uint32_t state = marimba_rand_state;
        render(v, {0.5f, 0.5f, s.amplitude, 0, 0, 440});
        EXPECT_EQ(marimba_rand_state != state, s.strikes) << s.amplitude;
        if (s.strikes) {
            EXPECT_EQ(v.modal.envelope.target, s.amplitude);
        }
    }
}

TEST_F(Marimba, ARepeatRestartsTheStrikeOnceAfterItFinishes) {
    struct Case {
        std::uint32_t state;
        bool repeats;
    };
    for (const Case &c : {Case{draws_41, true}, Case{draws_18467, false}}) {
        MarimbaVoice &v = marimba();
        // The state must be set before the first render, whose change of amplitude makes the draw.
        marimba_rand_state = c.state;
        const In in = {0.5f, 0.5f, 0.8f, 0, 0, 440};
        // Hardness 0.5 plays the strike table at rate 0.5, so its 255 entries last 510 samples.
        render(v, in, 510);  // the strike player finishes in the 510th sample
        EXPECT_EQ(v.modal.strike_player.finished, 1);
        EXPECT_EQ(v.extra_strikes, c.repeats ? 1 : 0);
        render(v, in, 2);
        EXPECT_EQ(v.modal.strike_player.finished, c.repeats ? 0 : 1);
        if (c.repeats) {
            EXPECT_EQ(v.modal.strike_player.read_position, 1.0f);  // restarted at sample 510
        }
        // This ends at sample 1612. A strike that kept repeating every 510 samples would have
        // restarted at 1530 and still be playing there, with the flag clear.
        render(v, in, 1100);
        EXPECT_EQ(v.modal.strike_player.finished, 1);  // once only
        EXPECT_EQ(v.extra_strikes, 0);
    }
}

TEST_F(Marimba, ANewStrikeDrawsTheRepeatAnew) {
    MarimbaVoice &v = marimba();
    marimba_rand_state = draws_41;
    render(v, {0.5f, 0.5f, 0.8f, 0, 0, 440});
    EXPECT_EQ(v.extra_strikes, 1);
    // Only 64 samples have passed, so the extra strike drawn first is still pending. The new draw
    // replaces it instead of adding to it.
    render(v, {0.5f, 0.5f, 0.7f, 0, 0, 440});  // draws 18467
    EXPECT_EQ(v.extra_strikes, 0);
}

TEST_F(Marimba, FrequencyZeroLeavesTheBaseUntilAChange) {
    MarimbaVoice &v = marimba();
    render(v, {0, 0, 0, 0, 0, 0});
    EXPECT_EQ(v.modal.base_frequency, 440.0f);
    render(v, {0, 0, 0, 0, 0, 330.0f});
    EXPECT_EQ(v.modal.base_frequency, 330.0f);
    EXPECT_TUNED(v.modal.modes[0], 330.0f, 0.9996f, 44100.0f);
}

TEST_F(Marimba, VibratoRateAndDepthEveryBlock) {
    MarimbaVoice &v = marimba();
    render(v, {0, 0, 0, 6.0f, 0.05f, 0});
    EXPECT_EQ(v.modal.vibrato_player.rate, static_cast<float>((2047.0 / 44100.0) * 6.0));
    EXPECT_EQ(v.modal.vibrato_gain, 0.05f);
    // The field is written directly, without marimba_set_host_rate, and the vibrato frequency
    // stays at 6. The new player rate therefore shows that it is worked out in every block, not on
    // a change of input.
    v.sample_rate = 48000.0f;
    render(v, {0, 0, 0, 6.0f, 0.1f, 0});
    EXPECT_EQ(v.modal.vibrato_player.rate, static_cast<float>((2047.0 / 48000.0) * 6.0));
    EXPECT_EQ(v.modal.vibrato_gain, 0.1f);
}

TEST_F(Marimba, EmptyBlockAppliesTheControlsAndWritesNothing) {
    MarimbaVoice &v = marimba();
    const std::uint32_t state = marimba_rand_state;
    // With a count of 0 the output pointer may be null, since no sample is stored through it; the
    // controls and the strike still take effect.
    marimba_render(v, {1.0f, 0.5f, 0.8f, 6.0f, 0.05f, 330.0f}, nullptr, 0);
    EXPECT_EQ(v.modal.base_frequency, 330.0f);
    EXPECT_EQ(v.modal.master_gain, 1.9f);
    EXPECT_EQ(v.modal.modes[0].gain, 0.12f);
    EXPECT_NE(marimba_rand_state, state);
    EXPECT_EQ(v.modal.envelope.target, 0.8f);
    EXPECT_EQ(v.modal.vibrato_gain, 0.05f);
    EXPECT_EQ(v.last_amplitude, 0.8f);
}

TEST_F(Marimba, NewHostRateRetunesTheBar) {
    MarimbaVoice &v = marimba();
    render(v, {0.5f, 0.5f, 0.8f, 6, 0.05f, 440});
    marimba_set_host_rate(v, 48000.0f);
    EXPECT_EQ(v.sample_rate, 48000.0f);
    EXPECT_EQ(v.modal.sample_rate, 48000.0f);
    EXPECT_TUNED(v.modal.modes[0], 440.0f, 0.9996f, 48000.0f);  // 440 Hz at the new rate too
    render(v, {0.5f, 0.5f, 0.8f, 6, 0.05f, 440});
    EXPECT_EQ(v.modal.vibrato_player.rate, static_cast<float>((2047.0 / 48000.0) * 6.0));

    // Damping makes the coefficients differ from those a retuning would compute from the stored
    // radii, so an unchanged feedback2 proves that nothing was retuned.
    modal_note_off(v.modal, 1.0f);
    const ModeResonator damped = v.modal.modes[0];
    marimba_set_host_rate(v, 48000.0f);  // the same rate again: nothing retunes
    EXPECT_EQ(v.modal.modes[0].feedback2, damped.feedback2);
    for (float sr : {0.0f, -48000.0f, NAN, INFINITY}) {
        marimba_set_host_rate(v, sr);  // only the vibrato takes such a rate
        EXPECT_EQ(v.modal.sample_rate, 48000.0f) << sr;
        EXPECT_EQ(v.modal.modes[0].feedback2, damped.feedback2) << sr;
        // The inputs repeat those of the last render, so no strike occurs to undo the damping and
        // the saved coefficients stay valid for the next rate in the list.
        for (float s : render(v, {0.5f, 0.5f, 0.8f, 6, 0.05f, 440})) ASSERT_TRUE(std::isfinite(s)) << sr;
    }
}

}  // namespace
