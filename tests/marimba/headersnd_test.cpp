// The table player: loading, normalising, one-shot and looping play at any
// rate, the guard entries, a refused buffer and the looping wrap.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "headersnd.h"
#include "host_fixture.h"
#include "tables.h"

namespace {

// Tests the table player from loading to release. A load keeps all but the last table entry,
// scales them to a peak of one and adds a guard entry behind them for interpolation. Each tick
// returns the value at the read position and then advances it by the rate, after which a looping
// player wraps and a one-shot finishes at the end. The Player fixture owns the records made
// through its load helper, while tests that examine allocation itself make and free their own. The
// wrap arithmetic is also checked alone against a slow stepwise model.
constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

// A loaded player that frees its buffer and checks the host's accounting.
class Player : public hosttest::CleanHost {
protected:
    // The buffers must go back before the base class checks the host's accounting, or they would
    // count as leaks.
    void TearDown() override {
        for (HeaderSnd *p : loaded_) headersnd_free(*p);
        CleanHost::TearDown();
    }
    HeaderSnd &load(const float *table, int32_t count, const char *mode) {
        // Each record has its own heap allocation, so references handed out earlier stay valid
        // when the vector grows. make_unique also zeroes the record before loading.
        players_.push_back(std::make_unique<HeaderSnd>());
        HeaderSnd &p = *players_.back();
        headersnd_load(p, table, count, mode);
        loaded_.push_back(&p);
        return p;
    }
    HeaderSnd &strike() { return load(strike_table(), strike_table_size, "oneshot"); }
    HeaderSnd &vibrato() { return load(vibrato_table(), vibrato_table_size, "looping"); }

    std::vector<std::unique_ptr<HeaderSnd>> players_;
    std::vector<HeaderSnd *> loaded_;
};

TEST_F(Player, LoadNormalisesToAPeakOfOne) {
    HeaderSnd &s = strike();
    EXPECT_EQ(s.length, 255);
    EXPECT_EQ(s.buffer[23], 1.0f);
    EXPECT_EQ(s.buffer[255], s.buffer[254]);  // guard: the last playable entry, 0
    EXPECT_EQ(s.buffer[254], 0.0f);
    // The scale is a reciprocal taken in double and multiplied in, with one rounding to float at
    // the end. A direct float division could differ in the last bit.
    EXPECT_EQ(s.buffer[0], static_cast<float>(-3448.486f * (1.0 / 384613.03f)));
    float peak = 0.0f;
    for (int i = 0; i < s.length; ++i) peak = std::fmax(peak, std::fabs(s.buffer[i]));
    EXPECT_EQ(peak, 1.0f);

    HeaderSnd &v = vibrato();
    EXPECT_EQ(v.length, 2047);
    EXPECT_EQ(vibrato_table()[511], 1000000.0f);
    EXPECT_EQ(v.buffer[511], 1.0f);
    EXPECT_EQ(v.buffer[1535], -1.0f);
    EXPECT_EQ(v.buffer[2047], v.buffer[0]);  // guard: entry 0
    // Entry k holds the sine at (k + 1) / 2048 of a cycle, so entry 511 is the crest, 1535 the
    // trough, and entry 0 is already one step past zero.
    EXPECT_NEAR(v.buffer[0], std::sin(2.0 * M_PI / 2048.0), 6e-6);
    for (int k = 0; k < vibrato_table_size; k += 97)
        EXPECT_NEAR(vibrato_table()[k], 1e6 * std::sin(2.0 * M_PI * (k + 1) / 2048.0), 5.3) << "entry " << k;
}

TEST_F(Player, StrikeAtRateOneFinishesOnItsLastEntry) {
    HeaderSnd &s = strike();
    std::vector<float> expected(s.buffer, s.buffer + 255);
    for (int t = 0; t < 255; ++t) {
        // The flag is read before each tick, so it must still be clear ahead of the 255th, which
        // plays entry 254 and then sets it.
        EXPECT_EQ(s.finished, 0) << "tick " << t;
        EXPECT_EQ(headersnd_tick(s), expected[static_cast<std::size_t>(t)]) << "tick " << t;
    }
    EXPECT_EQ(s.finished, 1);  // set by the 255th tick
    for (int t = 0; t < 3; ++t) EXPECT_EQ(headersnd_tick(s), 0.0f);
    EXPECT_EQ(s.read_position, 255.0f);
}

TEST_F(Player, HalfRateInterpolatesAndRestartsAfterReset) {
    HeaderSnd &s = strike();
    headersnd_set_rate(s, 0.5f);
    EXPECT_EQ(s.interpolate, 1);
    EXPECT_EQ(headersnd_tick(s), s.buffer[0]);
    const float mid = headersnd_tick(s);
    // The difference and product are formed in double and rounded once to float; the test repeats
    // that order to get the same bits.
    EXPECT_EQ(mid, static_cast<float>(s.buffer[0] + (static_cast<double>(s.buffer[1]) - s.buffer[0]) * 0.5f));
    int ticks = 2;
    // Position 255 is reached after 255 / 0.5 = 510 ticks. The cap of 1000 ends the loop if the
    // flag is never set.
    while (!s.finished && ticks < 1000) {
        headersnd_tick(s);
        ++ticks;
    }
    EXPECT_EQ(ticks, 510);
    headersnd_reset(s);
    EXPECT_EQ(s.finished, 0);
    EXPECT_EQ(s.last_output, 0.0f);
    EXPECT_EQ(headersnd_tick(s), s.buffer[0]);
}

TEST_F(Player, RateRuleInterpolatesOnlyPositiveFractions) {
    struct Case {
        float rate;
        int interpolate;
    };
    // Past 2^23 every float is whole; a subnormal one has a fraction.
    const Case cases[] = {{0.0f, 0},       {-0.0f, 0},      {1.0f, 0},        {2.0f, 0},  {0.5f, 1},
                          {1.25f, 1},      {-0.5f, 0},      {-1.0f, 0},       {-2.75f, 0}, {1e-45f, 1},
                          {8388607.5f, 1}, {8388608.0f, 0}, {16777216.0f, 0}, {3e38f, 0}, {-8388607.5f, 0}};
    HeaderSnd &v = vibrato();
    for (const Case &c : cases) {
        headersnd_set_rate(v, c.rate);
        EXPECT_EQ(v.rate, c.rate);
        EXPECT_EQ(v.interpolate, c.interpolate) << "rate " << c.rate;
    }
    headersnd_set_frequency(v, 6.0f, 44100.0f);
    // The quotient comes first, in double: 2047 / 44100 * 6 is about 0.2785 entries per sample,
    // one pass of the table in 7350 samples.
    EXPECT_EQ(v.rate, static_cast<float>((2047.0 / 44100.0) * 6.0));
    EXPECT_EQ(v.interpolate, 1);
}

TEST_F(Player, WholeRatesStepThroughEntries) {
    HeaderSnd &v = vibrato();
    headersnd_set_rate(v, 0.0f);
    for (int t = 0; t < 3; ++t) EXPECT_EQ(headersnd_tick(v), v.buffer[0]);
    // At rate 0 the position never left 0, so the ticks at rate 2 read entries 0, 2, 4 and 6.
    headersnd_set_rate(v, 2.0f);
    for (int t = 0; t < 4; ++t) EXPECT_EQ(headersnd_tick(v), v.buffer[2 * t]);
}

TEST_F(Player, LoopingRepeatsEvery2047Ticks) {
    HeaderSnd &v = vibrato();
    std::vector<float> first;
    for (int t = 0; t < 2047; ++t) first.push_back(headersnd_tick(v));
    // This tick already consumes entry 0 of the second pass, which is why the next loop starts at
    // 1.
    EXPECT_EQ(headersnd_tick(v), v.buffer[0]);  // tick 2048
    for (int t = 1; t < 2047; ++t) ASSERT_EQ(headersnd_tick(v), first[static_cast<std::size_t>(t)]) << t;
}

TEST_F(Player, NegativeRateLoopsBackOrHoldsAtTheStart) {
    HeaderSnd &v = vibrato();
    headersnd_set_rate(v, -1.0f);
    EXPECT_EQ(headersnd_tick(v), v.buffer[0]);
    EXPECT_EQ(v.read_position, 2046.0f);  // wrapped to just under length
    EXPECT_EQ(headersnd_tick(v), v.buffer[2046]);

    HeaderSnd &s = strike();
    // Ten ticks at rate 1 leave the position at 10. At rate -3 it goes 7, 4, 1 and then would be
    // -2, which is held at 0 without finishing the one-shot.
    for (int t = 0; t < 10; ++t) headersnd_tick(s);
    headersnd_set_rate(s, -3.0f);
    for (int t = 0; t < 10; ++t) headersnd_tick(s);
    EXPECT_EQ(s.read_position, 0.0f);
    EXPECT_EQ(headersnd_tick(s), s.buffer[0]);
    EXPECT_EQ(s.finished, 0);
}

TEST_F(Player, UnknownModeIsPostedAndPlaysOnce) {
    // Mode names are case-sensitive: the capital L makes this one unknown, and the guard then
    // repeats the last playable entry as in a one-shot.
    HeaderSnd &p = load(vibrato_table(), vibrato_table_size, "Looping");
    ASSERT_EQ(standin::runtime().console().size(), 1u);
    EXPECT_EQ(standin::runtime().console()[0].text, "HeaderSnd: Unsupported mode, defaulting to one-shot");
    EXPECT_EQ(p.looping, 0);
    EXPECT_EQ(p.buffer[2047], p.buffer[2046]);
    load(strike_table(), strike_table_size, "oneshot");
    load(vibrato_table(), vibrato_table_size, "looping");
    EXPECT_EQ(standin::runtime().console().size(), 1u);  // the two known modes post nothing
}

TEST_F(Player, ZeroTableAndTwoEntryTable) {
    // With a peak of zero a plain reciprocal would be infinite, and zero times infinity is NaN,
    // which these comparisons would catch.
    const float zeros[8] = {};
    HeaderSnd &z = load(zeros, 8, "looping");
    for (int t = 0; t < 10; ++t) EXPECT_EQ(headersnd_tick(z), 0.0f);

    // Only -0.25 is playable, so it alone sets the peak and becomes -1; had 7 counted, it would be
    // about -0.036. With one entry, both guard rules give the same value.
    const float two[2] = {-0.25f, 7.0f};
    for (const char *mode : {"oneshot", "looping"}) {
        HeaderSnd &p = load(two, 2, mode);
        EXPECT_EQ(p.length, 1);
        EXPECT_EQ(p.buffer[0], -1.0f);  // normalised; the last entry is never copied
        EXPECT_EQ(p.buffer[1], -1.0f) << mode;
        EXPECT_EQ(headersnd_tick(p), -1.0f);
    }
}

TEST_F(Player, RefusedBufferIsPostedAndNeverRead) {
    // The refusal applies to the load below, which leaves a record with a length but no buffer.
    // Every later call must cope with that, including ticks well past 255.
    standin::runtime().refuse_getbytes(1);
    HeaderSnd p{};
    headersnd_load(p, strike_table(), strike_table_size, "oneshot");
    ASSERT_EQ(standin::runtime().console().size(), 1u);
    EXPECT_EQ(standin::runtime().console()[0].text, "HeaderSnd: out of memory!");
    EXPECT_EQ(p.buffer, nullptr);
    EXPECT_EQ(p.length, 255);
    EXPECT_EQ(p.rate, 0.0f);  // untouched: the zeros of the record
    headersnd_set_rate(p, 0.5f);
    headersnd_set_frequency(p, 6.0f, 44100.0f);
    headersnd_reset(p);
    for (int t = 0; t < 600; ++t) EXPECT_EQ(headersnd_tick(p), 0.0f);
    headersnd_free(p);  // nothing to release
    EXPECT_EQ(standin::runtime().live_blocks(), blocks_);
}

TEST_F(Player, FreeReturnsTheSizeItTook) {
    const std::size_t bytes = standin::runtime().live_bytes();
    HeaderSnd p{};
    headersnd_load(p, vibrato_table(), vibrato_table_size, "looping");
    // The buffer has as many floats as the table, 2047 playable entries plus the guard, or 8192
    // bytes.
    EXPECT_EQ(standin::runtime().live_bytes(), bytes + 4 * 2048);
    headersnd_free(p);
    EXPECT_EQ(p.buffer, nullptr);
    EXPECT_EQ(standin::runtime().live_bytes(), bytes);
}

// The wrap by single steps: repeated subtraction, each difference rounded to float,
// then repeated addition accumulated in double.
float wrap_by_steps(float pos, int32_t length) {
    while (static_cast<double>(pos) >= length) pos = static_cast<float>(static_cast<double>(pos) - length);
    // A negative position is summed in double and narrowed only once, so small fractions are not
    // rounded at each step.
    if (pos < 0.0f) {
        double s = pos;
        while (s < 0.0) s += length;
        pos = static_cast<float>(s);
        // Narrowing can land exactly on length: -1e-30 + 2047 rounds to 2047, which is outside the
        // range and becomes 0.
        if (static_cast<double>(pos) >= length) pos = static_cast<float>(static_cast<double>(pos) - length);
    }
    return pos;
}

TEST(PlayerWrap, SameValueAsSteppingWithinSinglePrecisionRange) {
    const float positions[] = {2047.0f,  2047.5f,   4093.99f,  4094.0f, 1e5f + 0.25f, 8388607.5f, 16777215.0f,
                               -0.25f,   -2047.0f, -2047.5f, -1e5f,   -8388607.5f,  -16777215.0f, -1e-30f,
                               -1e-3f,   3e6f,      -3e6f};
    for (float pos : positions) {
        const float got = headersnd_wrap(pos, 2047);
        const float want = wrap_by_steps(pos, 2047);
        // Positive and negative zero compare equal, so the sign is checked separately.
        EXPECT_EQ(std::signbit(got), std::signbit(want)) << pos;
        EXPECT_EQ(got, want) << pos;
        EXPECT_GE(got, 0.0f);
        EXPECT_LT(got, 2047.0f);
    }
    EXPECT_EQ(headersnd_wrap(-1e-30f, 2047), 0.0f);  // the sum rounds up to length: wrapped to 0
}

TEST_F(Player, ExtremeRatesEndAndStayInsideTheBuffer) {
    HeaderSnd &v = vibrato();
    // Stepwise wrapping could not end here: near 6e10 floats are 4096 apart, so subtracting 2047
    // rounds back to the same value.
    for (float rate : {1e30f, -1e30f, 3e38f, -3e38f, 6.0e10f, -6.0e10f, 16777216.5f}) {
        headersnd_set_rate(v, rate);
        for (int t = 0; t < 100; ++t) {
            EXPECT_TRUE(std::isfinite(headersnd_tick(v)));
            ASSERT_GE(v.read_position, 0.0f) << rate;
            ASSERT_LT(v.read_position, 2047.0f) << rate;
        }
    }
    headersnd_set_rate(v, 1.5f);
    for (float rate : {inf, -inf, nan}) {
        headersnd_set_rate(v, rate);  // kept: an infinite step has no position to land on
        EXPECT_EQ(v.rate, 1.5f);
        EXPECT_EQ(v.interpolate, 1);
    }
    // Dividing by a zero or NaN sample rate gives an infinite or NaN step, so the earlier 1.5 must
    // survive.
    for (float sr : {0.0f, -0.0f, nan}) {
        headersnd_set_frequency(v, 6.0f, sr);
        EXPECT_EQ(v.rate, 1.5f) << sr;
    }
    headersnd_set_frequency(v, 6.0f, -44100.0f);  // a negative rate plays backwards
    EXPECT_EQ(v.rate, static_cast<float>((2047.0 / -44100.0) * 6.0));
}

}  // namespace
