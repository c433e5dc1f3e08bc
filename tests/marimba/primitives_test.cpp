// The ramp envelope, the one-pole filter and the mode resonator.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "onepole.h"
#include "ramp.h"
#include "resonator.h"

namespace {

// Pins the arithmetic of three small signal blocks, largely to the exact float. Each case
// value-initialises a state struct and calls its init function before a setter or tick, then
// checks returned samples and stored fields. Tolerances appear only where a response settles
// towards a limit. The cases share no state, so they can run in any order.
TEST(Ramp, FreshEnvelopeStaysAtZero) {
    RampEnvelope e{};
    ramp_init(e);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(ramp_tick(e), 0.0f);
    EXPECT_EQ(e.moving, 0);
    EXPECT_EQ(e.rate, 0.001f);
}

TEST(Ramp, LandsExactlyOnTargetBothWays) {
    RampEnvelope e{};
    ramp_init(e);
    ramp_set_rate(e, 0.4f);
    ramp_set_target(e, 1.0f);
    const float up1 = ramp_tick(e);
    const float up2 = ramp_tick(e);
    EXPECT_EQ(up1, 0.4f);
    EXPECT_EQ(up2, static_cast<float>(static_cast<double>(0.4f) + 0.4f));
    // A full third step would reach 1.2, so the tick lands on the target instead and clears
    // moving; later ticks repeat the 1.
    EXPECT_EQ(ramp_tick(e), 1.0f);
    EXPECT_EQ(e.moving, 0);
    EXPECT_EQ(ramp_tick(e), 1.0f);

    ramp_set_rate(e, -0.3f);  // the sign is dropped
    EXPECT_EQ(e.rate, 0.3f);
    ramp_set_target(e, 0.0f);
    float last = 1.0f;
    int ticks = 0;
    // The bound of 10 ends the loop even if the envelope never goes idle, so a failure shows up as
    // a wrong tick count and not as a hang.
    while (e.moving && ticks < 10) {
        const float v = ramp_tick(e);
        EXPECT_LT(v, last);
        last = v;
        ++ticks;
    }
    EXPECT_EQ(ticks, 4);  // 0.7, 0.4, 0.1, then 0 exactly
    EXPECT_EQ(last, 0.0f);
}

TEST(Ramp, EqualTargetKeepsTheStateItFinds) {
    RampEnvelope idle{};
    ramp_init(idle);
    ramp_set_target(idle, 0.0f);
    EXPECT_EQ(idle.moving, 0);

    RampEnvelope moving{};
    ramp_init(moving);
    ramp_set_rate(moving, 0.25f);
    ramp_set_target(moving, 1.0f);
    ramp_tick(moving);                   // 0.25, still moving
    ramp_set_target(moving, 0.25f);      // equal to the value
    // The setter does not clear moving when target and value already agree; that is left to the
    // next tick.
    EXPECT_EQ(moving.moving, 1);
    EXPECT_EQ(ramp_tick(moving), 0.25f);  // snaps and goes idle
    EXPECT_EQ(moving.moving, 0);
}

TEST(OnePole, InputCoefficientFollowsThePoleMagnitude) {
    struct Case {
        float pole, coef;
    };
    // The coefficient is 1 - |pole|: -0.5 gives 0.5 and 0.2 gives 0.8. A pole of 1 leaves no input
    // at all.
    const Case cases[] = {{0.5f, 0.5f}, {-0.5f, 0.5f}, {0.0f, 1.0f}, {1.0f, 0.0f}, {0.2f, 0.8f}};
    for (const Case &c : cases) {
        OnePoleFilter f{};
        onepole_init(f);
        onepole_set_pole(f, c.pole);
        EXPECT_EQ(f.input_coef, c.coef) << "pole " << c.pole;
    }
}

TEST(OnePole, PoleOfOneHoldsThePreviousOutput) {
    OnePoleFilter f{};
    onepole_init(f);
    onepole_tick(f, 1.0f);
    const float held = f.prev_output;
    onepole_set_pole(f, 1.0f);
    // With the pole at 1 the output is 0 * 5 + 1 * held, so the loud input must leave no trace.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(onepole_tick(f, 5.0f), static_cast<double>(held));
}

TEST(OnePole, ReturnsUnroundedAndKeepsRounded) {
    OnePoleFilter f{};
    onepole_init(f);
    EXPECT_EQ(f.input_coef, 0.1f);
    EXPECT_EQ(onepole_tick(f, 1.0f), static_cast<double>(0.1f));
    const double y = onepole_tick(f, 1.0f);
    // Second output by hand: 0.1 * 1 + 0.9 * 0.1, about 0.19. The constants are widened from float
    // first, since double literals would give other bits.
    const double expected = static_cast<double>(0.1f) + static_cast<double>(0.9f) * 0.1f;
    EXPECT_EQ(y, expected);
    EXPECT_NE(y, static_cast<double>(static_cast<float>(y)));  // the return is not rounded...
    EXPECT_EQ(f.prev_output, static_cast<float>(expected));    // ...the memory is
    double prev = y;
    // The distance to 1 shrinks by 0.9 a tick, to about 6e-10 at the end, which leaves the 1e-6
    // tolerance to cover float rounding in the memory.
    for (int i = 0; i < 200; ++i) {  // rising towards 1, never past it
        const double next = onepole_tick(f, 1.0f);
        EXPECT_GE(next, prev);
        EXPECT_LE(next, 1.0);
        prev = next;
    }
    EXPECT_NEAR(prev, 1.0, 1e-6);
}

TEST(Resonator, RateThatIsNotPositiveStandsFor44100) {
    ModeResonator ref{};
    resonator_init(ref);
    resonator_set_resonance(ref, 1000.0f, 0.99f, 44100.0f);
    // NaN fails every ordered comparison, so a fallback written as rate <= 0 would miss it; the
    // condition has to be "not greater than 0".
    for (float sr : {0.0f, -1.0f, -44100.0f, std::numeric_limits<float>::quiet_NaN()}) {
        ModeResonator r{};
        resonator_init(r);
        resonator_set_resonance(r, 1000.0f, 0.99f, sr);
        EXPECT_EQ(r.feedback1, ref.feedback1) << "rate " << sr;
        EXPECT_EQ(r.feedback2, ref.feedback2) << "rate " << sr;
    }
    EXPECT_EQ(ref.feedback2, static_cast<float>(-(0.99 * static_cast<double>(0.99f))));
}

TEST(Resonator, UntunedImpulseResponseWithEqualGainZeros) {
    ModeResonator r{};
    resonator_init(r);
    resonator_set_equal_gain_zeros(r);
    // Without tuning there is no feedback, so the output is x[n] - x[n-2]: the impulse, its
    // negative two samples later, then silence.
    const float expected[] = {1.0f, 0.0f, -1.0f, 0.0f, 0.0f, 0.0f};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(resonator_tick(r, i == 0 ? 1.0f : 0.0f), expected[i]) << "sample " << i;
}

TEST(Resonator, TunedResonatorRejectsConstantInput) {
    ModeResonator r{};
    resonator_init(r);
    resonator_set_equal_gain_zeros(r);
    resonator_set_resonance(r, 1000.0f, 0.95f, 44100.0f);
    float y = 0.0f;
    float peak = 0.0f;
    for (int i = 0; i < 2000; ++i) {
        y = resonator_tick(r, 1.0f);
        peak = std::fmax(peak, std::fabs(y));
    }
    // A resonator that never responded would also end near 0, so the start-up transient has to be
    // seen first.
    EXPECT_GT(peak, 0.1f);
    EXPECT_LT(std::fabs(y), 1e-4f);  // rounding noise of a memory near 400
}

TEST(Resonator, RetuningKeepsTheMemories) {
    ModeResonator r{};
    resonator_init(r);
    resonator_set_equal_gain_zeros(r);
    resonator_set_resonance(r, 440.0f, 0.999f, 44100.0f);
    // The impulse and nine silent ticks leave the filter ringing, so a retune that cleared its
    // memories would be noticed.
    for (int i = 0; i < 10; ++i) resonator_tick(r, i == 0 ? 1.0f : 0.0f);
    const ModeResonator before = r;
    resonator_set_resonance(r, 880.0f, 0.9f, 48000.0f);
    resonator_set_gain(r, 0.5f);
    EXPECT_EQ(r.memory1, before.memory1);
    EXPECT_EQ(r.memory2, before.memory2);
    EXPECT_EQ(r.output, before.output);
    EXPECT_NE(r.feedback1, before.feedback1);
}

}  // namespace
