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

// Carries a ringing resonator's state over a change of its coefficients from
// (feedback1, feedback2) = (old1, old2) to the present ones, so that the mode
// keeps its level and phase. Free ringing at poles R e^(+-i theta) has
// c = R cos(theta) = feedback1 / 2 and S = R sin(theta) = sqrt(-feedback2 - c^2);
// u = memory1 - c memory2 and v = S memory2 give the mode's level
// E = u^2 + v^2, which the recurrence scales by exactly R^2 a sample (with
// equal-gain zeros the output's amplitude is about 2 sqrt(E) at any tuning),
// and, as the angle of (v, -u), its phase at the older sample. The new state
// keeps u and v: memory2 = v / S', memory1 = u + c' memory2. Left as they
// are, the two values would describe a sinusoid of another level at the new
// tuning, up to about the ratio of the two frequencies, and repeated retunes
// would make a mode grow without bound.
// A mode that turns more slowly than it decays (2 S' below 1 - R'^2: within
// a few hertz of 0, or of half the rate) puts out more than 2 sqrt(E) for its
// level, up to sqrt(2) times that where 2 S' = 1 - R'^2; below there u and v
// are scaled by 2 S' / (1 - R'^2), which holds its output to that and never
// raises E (retunes within that range lose level). That also covers poles
// that rounding leaves real (S' taken as 0); old ones count their S as 0.
// Everything is in double precision from the float fields; the two results
// are rounded to float when stored.
inline void resonator_carry_state(ModeResonator &r, float old1, float old2) {
    if (r.feedback1 == old1 && r.feedback2 == old2) return;  // nothing retuned
    if (r.memory1 == 0.0f && r.memory2 == 0.0f) return;      // nothing rings
    const double c = old1 * 0.5, s2 = -static_cast<double>(old2) - c * c;
    const double c_new = r.feedback1 * 0.5, s2_new = -static_cast<double>(r.feedback2) - c_new * c_new;
    const double decay = 1.0 + r.feedback2;  // 1 - R'^2
    if (!(decay > 0.0)) return;              // a radius of 1: no level to keep
    const double s_new = s2_new > 0.0 ? std::sqrt(s2_new) : 0.0;
    const double u = r.memory1 - c * r.memory2;
    const double v = s2 > 0.0 ? std::sqrt(s2) * r.memory2 : 0.0;
    const bool turns = 2.0 * s_new >= decay;
    const double scale = turns ? 1.0 : 2.0 * s_new / decay;
    // memory1 from the rounded memory2, so that u stays as close as it can.
    const float m2 = static_cast<float>(turns ? v / s_new : 2.0 * v / decay);
    const float m1 = static_cast<float>(scale * u + c_new * m2);
    if (!std::isfinite(m1) || !std::isfinite(m2)) return;
    r.memory1 = m1;
    r.memory2 = m2;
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
