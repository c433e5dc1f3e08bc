// The marimba voice's samples: the same operations as modal_tick, in the same
// order and with the same roundings, with the state the loop touches held in
// locals for the block and the four modes as one four-lane double vector.
// Each path's file includes this once, compiled for its own instruction set;
// everything here has internal linkage, so no path's code can stand in for
// another's at link time.
#pragma once

#include <cmath>
#include <utility>
#if defined(MARIMBA_LANES_PAIRS) || defined(MARIMBA_LANES_AVX)
#include <immintrin.h>
#endif

#include "marimba_voice.h"

namespace {

#define MARIMBA_INLINE inline __attribute__((always_inline))

typedef float Lanes32 __attribute__((vector_size(16)));

// A player's copy in locals: only what a tick changes goes back.
MARIMBA_INLINE void player_store(const HeaderSnd &local, HeaderSnd &h) {
    h.finished = local.finished;
    h.read_position = local.read_position;
    h.last_output = local.last_output;
}

// One field of the four modes.
MARIMBA_INLINE Lanes32 field(const ModeResonator *r, float ModeResonator::*f) {
    return Lanes32{r[0].*f, r[1].*f, r[2].*f, r[3].*f};
}

// Four doubles, one per mode; each lane's operation is an ordinary IEEE
// double operation, so every mode rounds exactly as its own scalar
// recurrence does. With MARIMBA_LANES_PAIRS they are two 128-bit pairs
// spelled out, each converted between float and double on its own (lowered
// by the compiler, four lanes on SSE2 go through shuffles that join and split
// the pairs); otherwise one generic vector, which the compiler lowers to the
// widest lanes the target has.
#if defined(MARIMBA_LANES_PAIRS)
typedef double Pair __attribute__((vector_size(16)));
struct Lanes {
    Pair lo, hi;
};
MARIMBA_INLINE Lanes operator+(const Lanes &a, const Lanes &b) { return {a.lo + b.lo, a.hi + b.hi}; }
MARIMBA_INLINE Lanes operator*(const Lanes &a, const Lanes &b) { return {a.lo * b.lo, a.hi * b.hi}; }
MARIMBA_INLINE void splat(Lanes &x, double d) { x = {Pair{d, d}, Pair{d, d}}; }
MARIMBA_INLINE void widen(Lanes &x, Lanes32 f) {
    x.lo = _mm_cvtps_pd(f);
    x.hi = _mm_cvtps_pd(_mm_movehl_ps(f, f));
}
MARIMBA_INLINE Lanes32 narrow(const Lanes &x) { return _mm_movelh_ps(_mm_cvtpd_ps(x.lo), _mm_cvtpd_ps(x.hi)); }
// Each lane rounded to float and widened back, as a float field holds it.
MARIMBA_INLINE void round_to_float(Lanes &x) {
    x.lo = _mm_cvtps_pd(_mm_cvtpd_ps(x.lo));
    x.hi = _mm_cvtps_pd(_mm_cvtpd_ps(x.hi));
}
#else
// (Results come back through references: a function returning a 32-byte
// vector would have an ABI that depends on AVX.)
typedef double Lanes __attribute__((vector_size(32)));
MARIMBA_INLINE void splat(Lanes &x, double d) { x = Lanes{d, d, d, d}; }
MARIMBA_INLINE void widen(Lanes &x, Lanes32 f) { x = __builtin_convertvector(f, Lanes); }
MARIMBA_INLINE Lanes32 narrow(const Lanes &x) { return __builtin_convertvector(x, Lanes32); }
// Each lane rounded to float and widened back, as a float field holds it.
// Spelled out for AVX: left to itself the compiler splits the widening into
// halves and puts shuffles on the modes' recurrence.
MARIMBA_INLINE void round_to_float(Lanes &x) {
#if defined(MARIMBA_LANES_AVX)
    x = reinterpret_cast<Lanes>(_mm256_cvtps_pd(_mm256_cvtpd_ps(reinterpret_cast<__m256d>(x))));
#else
    x = __builtin_convertvector(__builtin_convertvector(x, Lanes32), Lanes);
#endif
}
#endif

template <bool vibrato>
void render(MarimbaVoice &v, float *out, int32_t n) {
    if (n <= 0) return;
    ModalVoice &m = v.modal;
    HeaderSnd strike = m.strike_player;
    HeaderSnd vib = m.vibrato_player;

    RampEnvelope envelope = m.envelope;
    OnePoleFilter filter = m.strike_filter;

    const double master_gain = m.master_gain;
    const double direct_gain = m.direct_gain;
    const double vibrato_gain = m.vibrato_gain;

    const ModeResonator *r = m.modes;
    Lanes gain;
    widen(gain, field(r, &ModeResonator::gain));
    Lanes fb1;
    widen(fb1, field(r, &ModeResonator::feedback1));
    Lanes fb2;
    widen(fb2, field(r, &ModeResonator::feedback2));
    Lanes ff1;
    widen(ff1, field(r, &ModeResonator::feedforward1));
    Lanes ff2;
    widen(ff2, field(r, &ModeResonator::feedforward2));
    // The memories hold float values; widened, they are exact.
    Lanes mem1;
    widen(mem1, field(r, &ModeResonator::memory1));
    Lanes mem2;
    widen(mem2, field(r, &ModeResonator::memory2));
    Lanes32 mode_out = field(r, &ModeResonator::output);

    int32_t extra = v.extra_strikes;
    // One sample. The new w[n-1] goes into `m2`, so that the two memories
    // trade places from one sample to the next instead of being copied.
    auto step = [&](Lanes &m1, Lanes &m2) __attribute__((always_inline)) -> float {
        if (extra > 0 && strike.finished == 1) {  // the repeated strike: headersnd_reset
            strike.finished = 0;
            strike.read_position = 0.0f;
            strike.last_output = 0.0f;
            --extra;
        }
        const float p = headersnd_tick(strike);

        const float g = ramp_tick(envelope);
        const float x = static_cast<float>(static_cast<double>(g) * p);
        const double y = onepole_tick(filter, x);
        const float e = static_cast<float>(y * master_gain);

        // resonator_tick on all four modes.
        const double ed = e;
        Lanes ex;
        splat(ex, ed);
        const Lanes w = (ex * gain + fb1 * m1) + fb2 * m2;
        const Lanes out_lanes = (ff2 * m2 + ff1 * m1) + w;
        m2 = w;
        round_to_float(m2);
        mode_out = narrow(out_lanes);

        float s = static_cast<float>(static_cast<double>(mode_out[0]) + mode_out[1]);
        s = static_cast<float>(static_cast<double>(s) + mode_out[2]);
        const double sum = static_cast<double>(s) + mode_out[3];
        double o = (sum - sum * direct_gain) + ed * direct_gain;
        if constexpr (vibrato) {
            const float vv = headersnd_tick(vib);
            o = (static_cast<double>(vv) * vibrato_gain + 1.0) * static_cast<double>(static_cast<float>(o));
        }
        float sample = static_cast<float>(o + o);
        // Only an excitation or a vibrato depth near the float limit gets
        // here; the filters restart from rest rather than carry the overflow.
        if (!std::isfinite(sample)) [[unlikely]] {
            sample = 0.0f;
            onepole_clear(filter);
            splat(m1, 0.0);
            splat(m2, 0.0);
            mode_out = Lanes32{0, 0, 0, 0};
        }
        return sample;
    };
    int32_t i = 0;
    for (; i + 1 < n; i += 2) {
        out[i] = step(mem1, mem2);
        out[i + 1] = step(mem2, mem1);
    }
    if (i < n) {
        out[i] = step(mem1, mem2);
        std::swap(mem1, mem2);
    }

    // Back into the voice: only what the loop can change.
    player_store(strike, m.strike_player);
    if constexpr (vibrato) player_store(vib, m.vibrato_player);
    m.envelope.value = envelope.value;
    m.envelope.moving = envelope.moving;
    m.strike_filter.prev_output = filter.prev_output;
    const Lanes32 m1 = narrow(mem1), m2 = narrow(mem2);
    for (int k = 0; k < 4; ++k) {
        m.modes[k].memory1 = m1[k];
        m.modes[k].memory2 = m2[k];
        m.modes[k].output = mode_out[k];
    }
    v.extra_strikes = extra;
}

// The vibrato player stands still while its depth is 0.
inline void lanes_render_samples(MarimbaVoice &v, float *out, int32_t n) {
    if (v.modal.vibrato_gain != 0.0f)
        render<true>(v, out, n);
    else
        render<false>(v, out, n);
}

}  // namespace
