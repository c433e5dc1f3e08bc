// The short-block kernel of drops_render: a block of one or two samples, a
// tick per sample on the model in place. Each value is formed by the same
// operations in the same order as in drops_tick. What differs is how much
// work a call takes: at a vector length of one, each call's chain of
// operations runs mostly alone, and the less the call does the sooner the
// next one's independent work starts beside it. So the draws of a sample come
// from its first generator state by jumps, a drop's new frequency comes
// without a branch, and only the resonators that sweep form a coefficient,
// with the inline cosine of a1_cos_pair.h in place of libm's.
#pragma once

#include <cmath>

#include "a1_cos_pair.h"
#include "drops.h"

#if defined(__GNUC__)
#define TICKS_INLINE [[gnu::always_inline]] inline
#else
#define TICKS_INLINE inline
#endif

namespace drops_short {

// The drop test's bound of the generator states, drops_drop_states(m.count,
// m.drop_scale); at a drop_scale of 1 that is the count's bound times 2^16,
// which needs no rounding up.
TICKS_INLINE int64_t drop_states(const DropModel &m) {
    return m.drop_scale == 1.0 ? int64_t{drops_drop_bound(m.count)} << 16 : drops_drop_states(m.count, m.drop_scale);
}

// What a drop draws from the generator state S at its sample (S's first
// step gave the drop test's draw), each draw from S by a jump rather than one
// step after another: the balance, the resonator j it strikes, and j's new
// gain and frequency, unrounded. Both fast kernels take a drop from here.
struct Drop {
    double balance;
    int32_t j;
    double gain, hz;
};
// ADD is {1 - spacing, 1, spacing}. The new frequency is frequency * ((noise
// * spread + add[j]) * times[j] + plus[j]): the value of each resonator's own
// formula in drops_tick (a sum plus -0 is that sum, and the third's doubling
// moves out of its sum exactly), without the branch that dense drops
// mispredict.
TICKS_INLINE Drop draw_drop(uint32_t s, double frequency, double spread, const double (&add)[3]) {
    constexpr Rand15Jump j2 = rand15_jump(2), j3 = rand15_jump(3), j4 = rand15_jump(4), j5 = rand15_jump(5);
    static constexpr double times[3] = {1.0, 1.0, 2.0}, plus[3] = {-0.0, -0.0, 1.0};
    const double p = rand15_value(j2(s)) * 3.0519e-05;
    const int32_t j = drops_random_of(3, rand15_value(j3(s)));
    const double noise = drops_noise_of(rand15_value(j4(s)));
    const double gain = std::fabs(drops_noise_of(rand15_value(j5(s))));
    return {p, j, gain, frequency * ((noise * spread + add[j]) * times[j] + plus[j])};
}

// A coefficient from the inline cosine where its rounding test passed (OK),
// else as drops_a1 forms it.
TICKS_INLINE float coefficient(bool ok, float fast, double angle, float previous, double a1_ratio) {
    return ok ? drops_a1_scaled(fast, a1_ratio) : drops_a1(angle, previous, a1_ratio);
}

TICKS_INLINE double tick(DropModel &m, uint32_t &rng, int64_t drop_states) {
    constexpr Rand15Jump j1 = rand15_jump(1), j2 = rand15_jump(2), j6 = rand15_jump(6);
    const uint32_t s = rng;
    uint32_t excitation;
    if (drops_drop_test(j1(s), drop_states)) {
        m.drop_level = m.drop_peak;
        const double add[3] = {1.0 - m.spacing, 1.0, m.spacing};
        const Drop drop = draw_drop(s, m.frequency, m.spread, add);
        m.pan_left = static_cast<float>(drop.balance);
        m.pan_right = static_cast<float>(1.0 - drop.balance);
        m.resonance_hz[drop.j] = static_cast<float>(drop.hz);
        m.drop_gain[drop.j] = static_cast<float>(drop.gain);
        excitation = rng = j6(s);
    } else {
        excitation = rng = j2(s);
    }

    // Decay and sweep; the coefficients of the resonators that swept. The
    // gains in use stay in locals, for the excitation below.
    bool sweeps[3];
    float gain[3], a1[3];
    for (int i = 0; i < 3; ++i) {
        const double g = m.drop_gain[i] * m.gain_decay;
        m.drop_gain[i] = gain[i] = static_cast<float>(g);
        sweeps[i] = g > 0.001;
        a1[i] = m.resonators[i].a1;
    }
#if defined(__SSE2__)
    // The first two in the lanes of one register, the third in a lane of its
    // own. A lane whose resonator does not sweep takes its frequency unswept
    // and goes unused.
    const __m128d two_pi = _mm_set1_pd(a1cos::two_pi), rate = _mm_set1_pd(m.sample_rate);
    if (sweeps[0] | sweeps[1]) {
        const double f0 = m.resonance_hz[0] * m.sweep_factor, f1 = m.resonance_hz[1] * m.sweep_factor;
        if (sweeps[0]) m.resonance_hz[0] = static_cast<float>(f0);
        if (sweeps[1]) m.resonance_hz[1] = static_cast<float>(f1);
        const __m128d x = _mm_div_pd(_mm_mul_pd(two_pi, _mm_set_pd(f1, f0)), rate);
        __m128 fast;
        const int ok = a1cos::pair(x, fast);
        if (sweeps[0]) a1[0] = coefficient(ok & 1, _mm_cvtss_f32(fast), _mm_cvtsd_f64(x), a1[0], m.a1_ratio);
        if (sweeps[1])
            a1[1] = coefficient(ok & 2, _mm_cvtss_f32(_mm_shuffle_ps(fast, fast, 1)),
                                _mm_cvtsd_f64(_mm_unpackhi_pd(x, x)), a1[1], m.a1_ratio);
    }
    if (sweeps[2]) {
        const double f2 = m.resonance_hz[2] * m.sweep_factor;
        m.resonance_hz[2] = static_cast<float>(f2);
        // The upper lane 0, not the 2 pi that the scalar operations leave
        // there, so that a small angle skips the reduction here too.
        const __m128d x = _mm_move_sd(_mm_setzero_pd(), _mm_div_sd(_mm_mul_sd(two_pi, _mm_set_sd(f2)), rate));
        __m128 fast;
        const int ok = a1cos::pair(x, fast);
        a1[2] = coefficient(ok & 1, _mm_cvtss_f32(fast), _mm_cvtsd_f64(x), a1[2], m.a1_ratio);
    }
#else
    for (int i = 0; i < 3; ++i) {
        if (sweeps[i]) {
            const double f = m.resonance_hz[i] * m.sweep_factor;
            m.resonance_hz[i] = static_cast<float>(f);
            a1[i] = drops_a1(a1cos_sweep_angle(f, m.sample_rate), a1[i], m.a1_ratio);
        }
    }
#endif

    // Excitation; the first resonator's input stays in double.
    const float level = static_cast<float>(m.drop_level * m.level_decay);
    m.drop_level = level;
    const double e = drops_noise_of(rand15_value(excitation)) * level;
    const double u[3] = {e * gain[0], static_cast<float>(e * gain[1]), static_cast<float>(e * gain[2])};

    for (int i = 0; i < 3; ++i) m.resonators[i].a1 = a1[i];
    return drops_filters(m, u);
}

// One sample into *LEFT and *RIGHT.
TICKS_INLINE void sample(DropModel &m, uint32_t &rng, int64_t drop_states, float *left, float *right) {
    const double s = tick(m, rng, drop_states);
    // The balance is read after the tick, so a drop moves its own first sample.
    *left = static_cast<float>(s * m.pan_left);
    *right = static_cast<float>(s * m.pan_right);
}

}  // namespace drops_short

// A block of N samples, N at most 2; straight code, without a loop, so that
// a block of one keeps the model's constants as operands in memory rather
// than in registers saved and spilled around a loop. The generator state in
// a local for the block: in a shared object each look-up of the thread's
// state is a call, which GCC would repeat for the store at the end; the
// empty asm keeps it to one.
TICKS_INLINE void drops_ticks(DropModel &m, float *left, float *right, int32_t n) {
    if (n <= 0) return;
    uint32_t *state = &rand15_state;
#if defined(__GNUC__)
    __asm__("" : "+r"(state));
#endif
    uint32_t rng = *state;
    const int64_t states = drops_short::drop_states(m);
    drops_short::sample(m, rng, states, left, right);
    if (n > 1) drops_short::sample(m, rng, states, left + 1, right + 1);
    *state = rng;
}

#undef TICKS_INLINE
