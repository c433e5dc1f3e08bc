// The rate-independent form of the marimba voice, measured on rendered
// strikes: at 48, 88.2, 96 and 192 kHz each mode decays and sounds as at
// 44.1 kHz, and the strike lasts as long. The partials' levels follow at
// 88.2 kHz, where the strike table is read at exactly half the 44.1 kHz
// positions; at the other rates its interpolated excitation differs and they
// stray by a few dB, which the test prints.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "marimba_rand.h"
#include "partials.h"
#include "voice_fixture.h"

namespace {

struct Strike {
    std::vector<float> out;  // from the strike's first sample
    int length = 0;          // samples until the strike player finished
};

// One strike of amplitude 0.8 on a fresh voice, SECONDS long.
Strike strike(MarimbaVoice &v, float hardness, float frequency, double rate, double seconds) {
    marimba_rand_state = 1;  // the first strike draws 41, and so repeats, at every rate
    const float idle[marimba_input_count] = {hardness, 0.3f, 0.0f, 6.0f, 0.0f, frequency};
    const float struck[marimba_input_count] = {hardness, 0.3f, 0.8f, 6.0f, 0.0f, frequency};
    marimba_render(v, idle, nullptr, 0);
    Strike s;
    s.out.assign(static_cast<std::size_t>(std::lround(seconds * rate)), 0.0f);
    while (!v.modal.strike_player.finished) marimba_render(v, struck, &s.out[static_cast<std::size_t>(s.length++)], 1);
    for (std::size_t i = static_cast<std::size_t>(s.length); i < s.out.size(); i += 64)
        marimba_render(v, struck, &s.out[i], static_cast<int32_t>(std::min<std::size_t>(64, s.out.size() - i)));
    return s;
}

// The four modes of a bar at 440 Hz, with the spans their fits take: from
// after the strike and its repeat to about 35 dB down.
struct Mode {
    double hz, t1;
};
const Mode modes[4] = {{440.0, 0.30}, {3.99f * 440.0, 0.20}, {10.65f * 440.0, 0.20}, {2443.0 / 64.0 * 440.0, 0.13}};

class MarimbaRates : public VoiceTest {};

TEST_F(MarimbaRates, EachModeAndTheStrikeActPerSecondAsAt44100) {
    for (const float hardness : {0.5f, 1.0f}) {
        const Strike base = strike(marimba(44100.0f, true), hardness, 440.0f, 44100.0, 0.4);
        partials::Partial want[4];
        for (int i = 0; i < 4; ++i)
            want[i] = partials::measure_partial(base.out, 44100.0, modes[i].hz, 0.04, modes[i].t1, 0.05);
        for (const double rate : {48000.0, 88200.0, 96000.0, 192000.0}) {
            SCOPED_TRACE("hardness " + std::to_string(hardness) + " at " + std::to_string(rate) + " Hz");
            const Strike s = strike(marimba(static_cast<float>(rate), true), hardness, 440.0f, rate, 0.4);
            EXPECT_LE(std::fabs(s.length - base.length * rate / 44100.0), 1.0) << s.length << " samples";
            for (int i = 0; i < 4; ++i) {
                const partials::Partial got = partials::measure_partial(s.out, rate, modes[i].hz, 0.04, modes[i].t1, 0.05);
                std::printf("hardness %.1f, %6.0f Hz, mode %d: decay %+.3f %%, %+.3f cents, level %+.3f dB\n",
                            hardness, rate, i, 100.0 * (got.decay_s / want[i].decay_s - 1.0),
                            partials::cents(got.hz, want[i].hz), got.level_db - want[i].level_db);
                EXPECT_NEAR(got.decay_s / want[i].decay_s, 1.0, 0.02) << "mode " << i;
                EXPECT_LE(std::fabs(partials::cents(got.hz, want[i].hz)), 1.0) << "mode " << i;
                if (hardness == 0.5f && rate == 88200.0 && i < 3) {
                    EXPECT_LE(std::fabs(got.level_db - want[i].level_db), 0.5) << "mode " << i;
                }
            }
        }
    }
}

}  // namespace
