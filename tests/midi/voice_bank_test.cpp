// The voice bank: controls held to their ranges and delivered once per
// change to every voice, and the stereo mix by pitch.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "voice_bank.h"

namespace {

struct Sent {
    int voice, inlet;
    float value;
};

struct Recorder {
    std::vector<Sent> sent;
    MidiVoiceSink sink() {
        return {this, [](void *c, int v, int i, float x) { static_cast<Recorder *>(c)->sent.push_back({v, i, x}); },
                [](void *c, int v) { static_cast<Recorder *>(c)->sent.push_back({v, -1, 0.0f}); }};
    }
    // What reached `inlet`, voice by voice; all sixteen must have had the same.
    std::vector<float> to_inlet(int inlet) const {
        std::vector<float> out;
        for (const Sent &s : sent)
            if (s.inlet == inlet) out.push_back(s.value);
        return out;
    }
};

float controls_default(int k) { return voice_bank_range[k].default_value; }

TEST(VoiceBank, ControlsReachEveryVoiceHeldToTheirRangesOncePerChange) {
    VoiceBank b;
    voice_bank_init(b);
    Recorder r;
    float c[voice_bank_control_count];
    for (int k = 0; k < voice_bank_control_count; ++k) c[k] = controls_default(k);
    struct Case {
        int control, inlet;
        float beyond, edge;
    };
    const Case cases[] = {{voice_bank_hardness, 0, -1e30f, 0.0f}, {voice_bank_position, 1, 7.0f, 1.0f},
                          {voice_bank_vibrato_frequency, 3, 1e38f, 20.0f}, {voice_bank_vibrato_gain, 4, 5.0f, 1.0f}};
    for (const Case &k : cases) {
        c[k.control] = k.beyond;
        r.sent.clear();
        voice_bank_controls(b, c, r.sink());
        EXPECT_EQ(r.to_inlet(k.inlet), std::vector<float>(midi_voices_max, k.edge)) << k.control;
        r.sent.clear();
        voice_bank_controls(b, c, r.sink());  // no news: nothing sent
        EXPECT_TRUE(r.sent.empty()) << k.control;
        c[k.control] = controls_default(k.control);
    }
    c[voice_bank_polyphony] = 99.0f;
    c[voice_bank_bend_range] = -4.0f;
    voice_bank_controls(b, c, r.sink());
    EXPECT_EQ(voice_bank_voices(b), 16);
    // A NaN is news once, then no more.
    c[voice_bank_hardness] = NAN;
    r.sent.clear();
    voice_bank_controls(b, c, r.sink());
    EXPECT_EQ(r.to_inlet(0).size(), 16u);
    r.sent.clear();
    voice_bank_controls(b, c, r.sink());
    EXPECT_TRUE(r.to_inlet(0).empty());
}

// One voice at each of a low, a middle and a high note, each sounding 1.0.
struct Field {
    VoiceBank b;
    float ones[3][8];
    const float *outs[3] = {ones[0], ones[1], ones[2]};
    float left[8], right[8], mono[8];

    explicit Field(float width, float gain_db = 0.0f) {
        voice_bank_init(b);
        Recorder r;
        float c[voice_bank_control_count];
        for (int k = 0; k < voice_bank_control_count; ++k) c[k] = controls_default(k);
        c[voice_bank_polyphony] = 3.0f;
        c[voice_bank_width] = width;
        c[voice_bank_gain] = gain_db;
        voice_bank_controls(b, c, r.sink());
        for (int note : {36, 60, 96}) {
            const uint8_t on[3] = {0x90, static_cast<uint8_t>(note), 100};
            voice_bank_midi(b, on, 3, r.sink());
        }
        for (auto &v : ones)
            for (float &x : v) x = 1.0f;
    }
    void mix() {
        voice_bank_mix_stereo(b, outs, left, right, 8);
        voice_bank_mix(b, outs, mono, 8);
    }
};

TEST(VoiceBank, AtWidthZeroBothOutputsAreTheMonoMix) {
    Field f(0.0f, -6.0f);
    f.mix();
    EXPECT_EQ(std::memcmp(f.left, f.mono, sizeof f.mono), 0);
    EXPECT_EQ(std::memcmp(f.right, f.mono, sizeof f.mono), 0);
}

TEST(VoiceBank, WidthPansEachVoiceByPitchWithConstantPower) {
    Field f(1.0f);
    // Voices alone: low left of centre, middle in it, high right of it.
    const float *one[3] = {f.ones[0], f.ones[1], f.ones[2]};
    float l[3], r[3];
    for (int k = 0; k < 3; ++k) {
        for (int j = 0; j < 3; ++j)
            for (float &x : f.ones[j]) x = j == k ? 1.0f : 0.0f;
        voice_bank_mix_stereo(f.b, one, f.left, f.right, 8);
        l[k] = f.left[0];
        r[k] = f.right[0];
        EXPECT_NEAR(l[k] * l[k] + r[k] * r[k], 2.0f, 1e-5f) << "voice " << k;
    }
    EXPECT_GT(l[0], r[0]);
    EXPECT_FLOAT_EQ(l[1], r[1]);
    EXPECT_LT(l[2], r[2]);
    // The high note (96) sits at the right edge at full width.
    EXPECT_NEAR(l[2], 0.0f, 1e-6f);
}

}  // namespace
