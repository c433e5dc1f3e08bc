// Re-pitching a ringing bar: a change of base frequency carries each mode's
// state over, so that retuning adds no level. Each scene changes the
// frequency while the bar rings, the way hosts do it (alternating pitches
// with strikes, a glide, notes of one voice a few frames apart, a pitch-bend
// sweep); its peak is held against the same strikes played at each of its
// frequencies held fixed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "voice_fixture.h"

namespace {

using In = float[marimba_input_count];

// One block's controls and length.
struct Block {
    float hardness, amplitude, frequency;
    int frames;
};

struct Scene {
    std::string name;
    float rate;
    std::vector<float> frequencies;          // the scene's pitches, each held for the reference
    std::function<Block(int block)> block;   // the scene, block by block
    int blocks;
    bool grew = true;                        // past the bound with the state values kept as they were
};

// The scene's peak; `hold`, when a number, replaces its frequency.
float play(MarimbaVoice &v, const Scene &s, float hold) {
    std::vector<float> out(4096);
    float peak = 0.0f;
    for (int b = 0; b < s.blocks; ++b) {
        const Block k = s.block(b);
        const In in = {k.hardness, 0.3f, k.amplitude, 5.0f, 0.0f, std::isnan(hold) ? k.frequency : hold};
        marimba_render(v, in, out.data(), k.frames);
        for (int i = 0; i < k.frames; ++i) peak = std::max(peak, std::fabs(out[static_cast<std::size_t>(i)]));
    }
    return peak;
}

// A strike at every change: the amplitude moves between two values.
float strike_amplitude(int change) { return change % 2 ? 0.9f : 0.8f; }

std::vector<Scene> scenes() {
    std::vector<Scene> s;
    // 46 Hz and 1480 Hz in turn every 50 ms (37.5 blocks of 64 at 48 kHz), a strike at each change, 20 s.
    s.push_back({"alternating 46/1480 Hz at 48 kHz", 48000.0f, {46.0f, 1480.0f},
                 [](int b) {
                     const int change = b * 2 / 75;
                     return Block{0.5f, strike_amplitude(change), change % 2 ? 1480.0f : 46.0f, 64};
                 },
                 15000});
    // A strike at 126 Hz, then from 100 ms a glide up to 11052 Hz over 110 ms, read once a vector as from
    // a line (the upper modes fold down an octave as they pass half the rate), struck again 15 ms into it.
    s.push_back({"glide 126 Hz to 11 kHz at 44.1 kHz", 44100.0f,
                 {126.0f, 250.0f, 500.0f, 1000.0f, 2000.0f, 4000.0f, 6000.0f, 8000.0f, 11052.0f},
                 [](int b) {
                     const long j = b * 64L - 4410L, n = 4851L;
                     const double f = j <= 0 ? 126.0 : 126.0 + (11052.0 - 126.0) * static_cast<double>(std::min(j, n)) / n;
                     return Block{0.86f, b * 64 >= 5072 ? 0.9f : 0.5f, static_cast<float>(f), 64};
                 },
                 1378});
    // One voice of a MIDI bank at 8 kHz: notes of different pitches every 1 to 64 frames, hard sticks.
    s.push_back({"notes every 1-64 frames at 8 kHz", 8000.0f, {55.0f, 220.0f, 1760.0f, 3520.0f},
                 [](int b) {
                     const float notes[] = {55.0f, 3520.0f, 220.0f, 1760.0f, 55.0f, 1760.0f};
                     return Block{1.0f, strike_amplitude(b), notes[b % 6], 1 + (b * 37) % 64};
                 },
                 4000});
    // A held note under a bend of +-24 semitones sweeping every 16 frames, struck again every 0.1 s.
    s.push_back({"bend sweep on held notes at 44.1 kHz", 44100.0f,
                 {110.0f, 220.0f, 440.0f, 880.0f, 1760.0f, 3520.0f, 7040.0f},
                 [](int b) {
                     const float f = static_cast<float>(880.0 * std::pow(2.0, 24.0 * std::sin(b * 0.02) / 12.0));
                     return Block{1.0f, strike_amplitude(b / 276), f, 16};
                 },
                 11025, false});
    return s;
}

using Retune = VoiceTest;

TEST_F(Retune, RetuningARingingBarAddsNoLevel) {
    for (const Scene &s : scenes()) {
        float at_rest = 0.0f;
        for (float f : s.frequencies) at_rest = std::max(at_rest, play(marimba(s.rate), s, f));
        ASSERT_GT(at_rest, 0.01f) << s.name;
        const float peak = play(marimba(s.rate), s, NAN);
        // Retuning moves the strikes' ringing between pitches and lets it pile
        // up a little differently; 6 dB over the loudest pitch held allows
        // for that. Kept as they were, the two state values give each jump
        // down in pitch the level of the ratio of the frequencies.
        EXPECT_LE(peak, 2.0f * at_rest) << s.name << ": at rest " << at_rest;
    }
}

// Without the carrying over, the scenes but the bend exceed that bound (the
// bend only by 2 dB): the table finds the fault.
TEST_F(Retune, KeptStateValuesGrowInTheseScenes) {
    modal_carry_state_on_retune(false);
    std::vector<std::string> bounded;
    for (const Scene &s : scenes()) {
        float at_rest = 0.0f;
        for (float f : s.frequencies) at_rest = std::max(at_rest, play(marimba(s.rate), s, f));
        if (s.grew && !(play(marimba(s.rate), s, NAN) > 2.0f * at_rest)) bounded.push_back(s.name);
    }
    modal_carry_state_on_retune(true);
    EXPECT_TRUE(bounded.empty()) << bounded.front();
}

// The free output's amplitude from the resonator's state: the largest
// |y| / R^k over two periods, at least 2000 samples, at most 20000; or, for
// a mode that does not ring as a sinusoid, the largest |y| of 2000 samples.
double amplitude(ModeResonator r, double f, double sr, bool rings) {
    const double radius = rings ? std::sqrt(-static_cast<double>(r.feedback2)) : 1.0;
    const double n = rings ? std::clamp(std::ceil(2.0 * sr / f), 2000.0, 20000.0) : 2000.0;
    double a = 0.0, decay = 1.0;
    for (int k = 0; k < n; ++k) {
        decay *= radius;
        a = std::max(a, std::fabs(static_cast<double>(resonator_tick(r, 0.0f))) / decay);
    }
    return a;
}

void retune(ModeResonator &r, float f, double sr) {
    const float old1 = r.feedback1, old2 = r.feedback2;
    resonator_set_resonance(r, f, 0.9996f, static_cast<float>(sr));
    resonator_carry_state(r, old1, old2);
}

// One resonator struck at one frequency and retuned to another while it
// rings, across the range and into the corners (a few hertz from 0 or from
// half the rate, where a mode turns about as slowly as it decays): it keeps
// its level between two sinusoids, is never more than 3 dB louder in a
// corner, and comes out of a corner no louder than it went in.
TEST(RetuneResonator, CarriedStateKeepsTheLevel) {
    const double sr = 44100.0;
    const float ringing[] = {20.0f, 46.0f, 440.0f, 1480.0f, 7000.0f, 15000.0f};
    const float corners[] = {0.5f, 3.0f, 22049.0f};
    for (float from : ringing) {
        ModeResonator struck{};
        resonator_init(struck);
        resonator_set_equal_gain_zeros(struck);
        resonator_set_resonance(struck, from, 0.9996f, static_cast<float>(sr));
        resonator_tick(struck, 1.0f);
        for (int k = 0; k < 500; ++k) resonator_tick(struck, 0.0f);
        const double before = amplitude(struck, from, sr, true);
        const auto what = [&](float to, double after) {
            return std::to_string(from) + " Hz to " + std::to_string(to) + " Hz: " + std::to_string(before) +
                   " then " + std::to_string(after);
        };
        for (float to : ringing) {
            if (to == from) continue;
            ModeResonator r = struck;
            retune(r, to, sr);
            const double after = amplitude(r, to, sr, true);
            EXPECT_LE(after, 1.05 * before) << what(to, after);
            EXPECT_GE(after, 0.95 * before) << what(to, after);
        }
        for (float to : corners) {
            ModeResonator r = struck;
            retune(r, to, sr);
            const double after = amplitude(r, to, sr, false);
            EXPECT_LE(after, std::sqrt(2.0) * before) << what(to, after);
            retune(r, from, sr);
            const double back = amplitude(r, from, sr, true);
            EXPECT_LE(back, 1.05 * before) << what(to, back) << " and back";
        }
    }
}

}  // namespace
