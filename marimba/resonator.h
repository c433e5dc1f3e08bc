// ModeResonator: a two-pole resonator with two zeros, in direct form II.
#pragma once

#include <cmath>

struct ModeResonator {
    float feedback1;     // 2 R cos(theta)
    float feedback2;     // -R^2
    float feedforward1;
    float feedforward2;
    float memory1;       // w[n-1]
    float memory2;       // w[n-2]
    float output;
    float gain;
};

inline void resonator_clear(ModeResonator &r) {
    r.memory1 = 0.0f;
    r.memory2 = 0.0f;
    r.output = 0.0f;
}

inline void resonator_init(ModeResonator &r) {
    r.feedback1 = r.feedback2 = r.feedforward1 = r.feedforward2 = 0.0f;
    r.gain = 1.0f;
    resonator_clear(r);
}

// The rate a resonator tunes with: one that is not a positive number (0,
// negative, NaN) stands for 44100 Hz, so the division is always defined.
inline double resonator_tuning_rate(float sample_rate) {
    return sample_rate > 0.0f ? static_cast<double>(sample_rate) : 44100.0;
}

// Coefficients only; a retuned resonator rings on from its memories.
inline void resonator_set_resonance(ModeResonator &r, float frequency, float radius, float sample_rate) {
    const double sr = resonator_tuning_rate(sample_rate);
    r.feedback2 = static_cast<float>(-(static_cast<double>(radius) * radius));
    // 6.283185307: the ten-digit constant, not full-precision 2 pi.
    r.feedback1 = static_cast<float>((std::cos((frequency * 6.283185307) / sr) * radius) * 2.0);
}

// Zeros at +1 and -1: neither DC nor half the sample rate passes.
inline void resonator_set_equal_gain_zeros(ModeResonator &r) {
    r.feedforward2 = -1.0f;
    r.feedforward1 = 0.0f;
}

inline void resonator_set_gain(ModeResonator &r, float gain) { r.gain = gain; }

inline float resonator_tick(ModeResonator &r, float x) {
    const double w = (static_cast<double>(x) * r.gain + static_cast<double>(r.feedback1) * r.memory1) +
                     static_cast<double>(r.feedback2) * r.memory2;
    const double y = (static_cast<double>(r.feedforward2) * r.memory2 +
                      static_cast<double>(r.feedforward1) * r.memory1) + w;
    r.memory2 = r.memory1;
    r.memory1 = static_cast<float>(w);
    r.output = static_cast<float>(y);
    return r.output;
}
