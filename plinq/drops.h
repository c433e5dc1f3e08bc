// DropModel: the stochastic water-drop synthesizer of plinq~ (three sweeping
// two-pole resonators excited by decaying noise bursts).
#pragma once

#include <cmath>
#include <cstdint>

#include "a1_cos.h"
#include "rand15.h"

// One two-pole resonator: y = (u - a1*y1) - a2*y2.
struct DropResonator {
    float value;  // latest output
    float y1;
    float y2;
    float a1;  // -1.997 cos(2 pi f / sr), retuned while the resonator sweeps
    float a2;  // 0.9985^2: poles at radius 0.9985
};

// The fields keep the order of the plinq~ object record, which holds this
// model after its header; so the headings below recur.
struct DropModel {
    // State: excitation and resonators.
    float drop_peak;              // level the excitation restarts at, at a drop
    DropResonator resonators[3];
    float drop_level;             // excitation level, times level_decay per sample
    float drop_gain[3];           // input gain of each resonator, times 0.9985 per sample
    float level_decay;
    float resonance_hz[3];        // centre frequencies, times 1.0001 per sample while swept

    // Slots written by the host object, one per control inlet. count and
    // frequency are slot and value in use in one: the per-sample work reads
    // them, so a number there acts at once. Spacing and spread keep their
    // slots apart from the values in use below.
    int32_t count;       // control 0; the bound of the drop test
    float spacing_slot;  // control 2
    float spread_slot;   // control 3
    float frequency;     // control 1; base frequency of new drops, Hz

    // Values in use at drops.
    float spacing;
    float spread;

    // Values applied last: a control is applied when its value differs.
    int32_t last_count;
    float last_frequency;
    float last_spacing;
    float last_spread;

    // State: output filter and balance.
    float sum_history[3];  // scaled resonator sums: now, one back, two back
    int16_t connected[4];  // the host object's flags; its record places them here
    float pan_left;
    float pan_right;

    // The host's rate, from creation and each start of audio; drives the sweep.
    float sample_rate;

    // The per-sample constants that the ticks read besides drop_peak,
    // level_decay and the resonators' a2, set by drops_init for the creation
    // rate. At 44100
    // Hz, and at every rate unless the model was initialised rate-independent,
    // they are the model's own: 0.9985, 1.0001, 1 and 1. Rate-independent,
    // they are the values that act per second as those do at 44100 Hz.
    double gain_decay;    // drop_gain's factor per sample
    double sweep_factor;  // resonance_hz's factor per sample while swept
    double a1_ratio;      // a1 = -1.997 cos(angle) times this: the pole radius over 0.9985
    double drop_scale;    // the chance of a drop per sample, relative to 44100 Hz
};

// RATE_INDEPENDENT: the model acts per second at the creation rate as it
// does at 44100 Hz (where both forms are the same, bit for bit).
void drops_init(DropModel &model, float sample_rate, bool rate_independent = false);
// Applies the controls that changed, then writes n samples to each block.
void drops_render(DropModel &model, double count_value, float frequency_value, float spacing_value,
                  float spread_value, float *left, float *right, int32_t n);
// The two kernels drops_render chooses between by the length of the block,
// without the controls: a tick per sample on the model in place, and chunks
// of up to 32 samples in three passes on the state held in locals. Below
// drops_chunked_from samples, loading that state and the vector cosine's
// latency cost more than the chunks save. Both give the same output, model
// and generator state, bit for bit.
void drops_render_ticks(DropModel &model, float *left, float *right, int32_t n);
void drops_render_chunks(DropModel &model, float *left, float *right, int32_t n);
inline constexpr int32_t drops_chunked_from = 3;
// The first part of drops_render: applies each control whose value differs
// from the one applied last.
void drops_apply_controls(DropModel &model, double count_value, float frequency_value, float spacing_value,
                          float spread_value);
void drops_zero(DropModel &model);
// A count as the int32 slot holds it: truncated toward zero, saturated to the
// int32 range, NaN as 0.
int32_t drops_count_from(double value);

// A resonator whose output leaves this range has gone unstable under constant
// retuning (dense drops); it restarts from rest.
inline constexpr float drops_blowup_limit = 100000.0f;

// 0 to n - 1 from a draw; the product stays within 32 bits for n up to 65536.
inline int32_t drops_random_of(int32_t n, int32_t draw) { return (n * draw) >> 15; }
inline int32_t drops_random(int32_t n, uint32_t &rng) { return drops_random_of(n, rand15_step(rng)); }

// A draw r gives a drop when drops_random(32767) = (32767 r) >> 15 is below
// the count: that is 0 for r = 0 and 1, r - 1 above, so a drop comes for r up
// to the count, and never for a count below 1.
inline int32_t drops_drop_bound(int32_t count) { return count < 1 ? 0 : count > 32767 ? 32768 : count + 1; }

// The drop test on the generator state just stepped: its 31 low bits, whose
// top 15 are the draw, below count_states. At a drop_scale of 1 that is the
// draw below the bound, the test above; otherwise the chance per sample is
// the bound's scaled to within 2^-31.
inline int64_t drops_drop_states(int32_t count, double drop_scale) {
    const double states = std::ceil(drops_drop_bound(count) * 65536.0 * drop_scale);
    return states < 2147483648.0 ? static_cast<int64_t>(states) : int64_t{2147483648};
}
inline bool drops_drop_test(uint32_t state, int64_t count_states) {
    return static_cast<int64_t>(state & 0x7fffffffu) < count_states;
}

// From -16384 * 6.103516e-05 (a hair below -1) to just below 1.
inline double drops_noise_of(int32_t draw) { return (draw - 16384) * 6.103516e-05; }
inline double drops_noise(uint32_t &rng) { return drops_noise_of(rand15_step(rng)); }

// The coefficient for an angle in radians per sample. An angle that is not a
// number (an infinite frequency, or a sample rate of 0) keeps the previous
// coefficient rather than poisoning the resonator with a NaN.
// A1_RATIO other than 1 scales the rounded coefficient and rounds again.
inline float drops_a1_scaled(float a1, double a1_ratio) {
    return a1_ratio == 1.0 ? a1 : static_cast<float>(a1 * a1_ratio);
}
inline float drops_a1(double angle, float previous, double a1_ratio) {
    if (!std::isfinite(angle)) return previous;
    return drops_a1_scaled(a1cos_libm(angle), a1_ratio);
}

// The resonators, each on its coefficient in place, and the output from
// their inputs U: the last part of drops_tick.
inline double drops_filters(DropModel &m, const double (&u)[3]) {
    // Resonators.
    float y[3];
    for (int i = 0; i < 3; ++i) {
        DropResonator &r = m.resonators[i];
        float out = static_cast<float>((u[i] - static_cast<double>(r.a1) * r.y1) - static_cast<double>(r.a2) * r.y2);
        r.y2 = r.y1;
        r.y1 = out;
        r.value = out;
        if (!(std::fabs(out) <= drops_blowup_limit)) {  // also catches NaN
            out = 0.0f;
            r.value = r.y1 = r.y2 = 0.0f;
        }
        y[i] = out;
    }

    // Output: the sum two samples back minus the sum now.
    m.sum_history[2] = m.sum_history[1];
    m.sum_history[1] = m.sum_history[0];
    const double x = 4.0 * ((static_cast<double>(y[0]) + y[1]) + y[2]);
    m.sum_history[0] = static_cast<float>(x);
    return m.sum_history[2] - x;
}

// One mono output sample, before the balance factors, with the generator
// state RNG: the model's arithmetic step by step, on its fields in place.
// DROP_STATES is drops_drop_states(m.count, m.drop_scale), which a block's
// caller works out once: nothing in a block changes the count.
inline double drops_tick(DropModel &m, uint32_t &rng, int64_t drop_states) {
    // Drop test; a drop takes four more draws, in this order.
    rand15_step(rng);
    if (drops_drop_test(rng, drop_states)) {
        m.drop_level = m.drop_peak;
        const double p = rand15_step(rng) * 3.0519e-05;
        m.pan_left = static_cast<float>(p);
        m.pan_right = static_cast<float>(1.0 - p);
        const int32_t j = drops_random(3, rng);
        double hz;
        if (j == 0)
            hz = m.frequency * (drops_noise(rng) * m.spread + (1.0 - m.spacing));
        else if (j == 1)
            hz = m.frequency * (drops_noise(rng) * m.spread + 1.0);
        else
            hz = m.frequency * (2.0 * drops_noise(rng) * m.spread + 2.0 * m.spacing + 1.0);
        m.resonance_hz[j] = static_cast<float>(hz);
        m.drop_gain[j] = static_cast<float>(std::fabs(drops_noise(rng)));
    }

    // Decay and sweep: each gain decays; while it lasts, its resonator sweeps upwards.
    for (int i = 0; i < 3; ++i) {
        const double g = m.drop_gain[i] * m.gain_decay;
        m.drop_gain[i] = static_cast<float>(g);
        if (g > 0.001) {
            const double f = m.resonance_hz[i] * m.sweep_factor;
            m.resonance_hz[i] = static_cast<float>(f);
            m.resonators[i].a1 = drops_a1(6.283185307 * f / m.sample_rate, m.resonators[i].a1, m.a1_ratio);
        }
    }

    // Excitation; the first resonator's input stays in double.
    m.drop_level = static_cast<float>(m.drop_level * m.level_decay);
    const double e = drops_noise(rng) * m.drop_level;
    const double u[3] = {e * m.drop_gain[0], static_cast<float>(e * m.drop_gain[1]),
                         static_cast<float>(e * m.drop_gain[2])};

    return drops_filters(m, u);
}
