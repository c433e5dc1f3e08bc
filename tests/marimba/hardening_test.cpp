// Bad numbers at every control and bad sample rates: the voice never hangs,
// never emits a non-finite sample, and plays a sane strike again once sane
// values return.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "voice_fixture.h"

namespace {

using In = float[marimba_input_count];
constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float big = std::numeric_limits<float>::max();
const In sane = {0.5f, 0.5f, 0.8f, 6.0f, 0.05f, 440.0f};

// Renders `blocks` blocks and fails on the first non-finite sample; returns
// the peak magnitude.
float play(MarimbaVoice &v, const In &in, int blocks, const std::string &what) {
    float out[64];
    float peak = 0.0f;
    for (int b = 0; b < blocks; ++b) {
        marimba_render(v, in, out, 64);
        for (int i = 0; i < 64; ++i) {
            if (!std::isfinite(out[i])) {
                ADD_FAILURE() << what << ": sample " << i << " of block " << b << " is " << out[i];
                return inf;
            }
            peak = std::fmax(peak, std::fabs(out[i]));
        }
    }
    return peak;
}

// After bad input: sane controls, a note-off to ring the residue down, then
// a strike that must sound like one.
void expect_sane_again(MarimbaVoice &v, const std::string &what) {
    In quiet = {sane[0], sane[1], 0.0f, sane[3], sane[4], sane[5]};
    play(v, quiet, 1, what);           // a silent strike restores the full radii...
    modal_note_off(v.modal, 1.0f);     // ...which the note-off then damps
    play(v, quiet, 300, what);
    const float peak = play(v, sane, 100, what + ", struck again");
    EXPECT_GT(peak, 0.01f) << what;
    EXPECT_LT(peak, 2.0f) << what;
}

using Hardening = VoiceTest;

TEST_F(Hardening, ReferenceStrikeMeetsTheSaneBounds) {
    MarimbaVoice &v = marimba();
    play(v, sane, 10, "reference");
    expect_sane_again(v, "reference");
}

TEST_F(Hardening, BadValueAtEveryInlet) {
    const float bad[] = {NAN, inf, -inf, 1e30f, -1e30f, big, -big, -1.0f, -0.02f, 3.0f, 70.0f};
    const char *names[] = {"hardness", "position", "amplitude", "vibrato frequency", "vibrato gain", "frequency"};
    for (int inlet = 0; inlet < marimba_input_count; ++inlet) {
        for (float value : bad) {
            const std::string what = std::string(names[inlet]) + " " + std::to_string(value);
            MarimbaVoice &v = marimba();
            play(v, sane, 10, what);
            float late_peak = 0.0f;
            for (int b = 0; b < 200; ++b) {
                In in = {sane[0], sane[1], sane[2], sane[3], sane[4], sane[5]};
                if (inlet != marimba_amplitude) in[marimba_amplitude] = (b / 10) % 2 ? 0.9f : 0.6f;  // keep striking
                in[inlet] = value;
                // The messages read the slots, where the host object stores numbers as they come.
                if (b == 50) modal_note_on(v.modal, in[marimba_frequency], in[marimba_amplitude]);
                if (b == 120) modal_note_off(v.modal, in[marimba_amplitude]);
                const float peak = play(v, in, 1, what);
                if (b >= 150) late_peak = std::fmax(late_peak, peak);
            }
            // Only the amplitude may silence the bar (a NaN or negative one
            // strikes at 0); elsewhere the strikes go on sounding, which they
            // would not if a bad value had poisoned the voice.
            if (inlet != marimba_amplitude) {
                EXPECT_GT(late_peak, 0.01f) << what;
            }
            expect_sane_again(v, what);
        }
    }
}

TEST_F(Hardening, BadSampleRateAtCreationOrFromTheHost) {
    const float rates[] = {0.0f, -0.0f, -44100.0f, -1.0f, NAN, inf, -inf};
    for (float sr : rates) {
        const std::string what = "rate " + std::to_string(sr);
        MarimbaVoice &created = marimba(sr);
        play(created, sane, 50, what + " at creation");
        marimba_set_host_rate(created, 44100.0f);
        EXPECT_EQ(created.modal.sample_rate, 44100.0f) << what;
        expect_sane_again(created, what + " at creation");

        MarimbaVoice &running = marimba();
        play(running, sane, 10, what);
        marimba_set_host_rate(running, sr);
        play(running, {sane[0], sane[1], 0.7f, sane[3], sane[4], 523.25f}, 50, what + " from the host");
        marimba_set_host_rate(running, 44100.0f);
        expect_sane_again(running, what + " from the host");
    }
}

}  // namespace
