// The marimba voice's samples: the same operations as modal_tick, in the same
// order and with the same roundings, with the state the loop touches held in
// locals for the block, the four modes as lanes of doubles, and the output
// of four samples at a time in a second pass.
// Each path's file includes this once, compiled for its own instruction set;
// everything here has internal linkage, so no path's code can stand in for
// another's at link time.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <utility>
#if defined(MARIMBA_LANES_PAIRS) || defined(MARIMBA_LANES_AVX)
#include <immintrin.h>
#endif

#include "marimba_ticks.h"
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
// recurrence does. On x86-64 (MARIMBA_LANES_PAIRS, MARIMBA_LANES_AVX) they are
// two 128-bit pairs spelled out, each converted between float and double on
// its own: the rounding on the modes' chain costs about half as much on
// 128-bit registers as on 256-bit ones, and lowered by the compiler four
// lanes on SSE2 go through shuffles that join and split the pairs. Elsewhere
// one generic vector, which the compiler lowers to the widest lanes the
// target has.
#if defined(MARIMBA_LANES_PAIRS) || defined(MARIMBA_LANES_AVX)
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
// R = a * b + c, the product of two float values, exact in double: one
// rounding, as the separate product and sum give. The FMA build fuses them,
// which takes the product's latency off the modes' chain.
MARIMBA_INLINE void mul_add(Lanes &r, const Lanes &a, const Lanes &b, const Lanes &c) {
#if defined(MARIMBA_LANES_FMA)
    r = {_mm_fmadd_pd(a.lo, b.lo, c.lo), _mm_fmadd_pd(a.hi, b.hi, c.hi)};
#else
    r = a * b + c;
#endif
}
#else
// (Results come back through references: a function returning a 32-byte
// vector would have an ABI that depends on AVX.)
typedef double Lanes __attribute__((vector_size(32)));
MARIMBA_INLINE void splat(Lanes &x, double d) { x = Lanes{d, d, d, d}; }
MARIMBA_INLINE void widen(Lanes &x, Lanes32 f) { x = __builtin_convertvector(f, Lanes); }
MARIMBA_INLINE Lanes32 narrow(const Lanes &x) { return __builtin_convertvector(x, Lanes32); }
// Each lane rounded to float and widened back, as a float field holds it.
MARIMBA_INLINE void round_to_float(Lanes &x) { x = __builtin_convertvector(__builtin_convertvector(x, Lanes32), Lanes); }
MARIMBA_INLINE void mul_add(Lanes &r, const Lanes &a, const Lanes &b, const Lanes &c) { r = a * b + c; }
#endif

// The same for one double.
MARIMBA_INLINE double mul_add(double a, double b, double c) {
#if defined(MARIMBA_LANES_FMA)
    return _mm_cvtsd_f64(_mm_fmadd_sd(_mm_set_sd(a), _mm_set_sd(b), _mm_set_sd(c)));
#else
    return a * b + c;
#endif
}

// The loop's state in locals: the players, the envelope, the strike filter,
// the modes' memories and outputs, and the repeats still to play.
struct Locals {
    HeaderSnd strike, vib;
    RampEnvelope envelope;
    OnePoleFilter filter;
    Lanes mem1, mem2;  // w[n-1], w[n-2] of the four modes, float values
    Lanes32 mode_out;
    int32_t extra;
};

MARIMBA_INLINE void load(const MarimbaVoice &v, Locals &l) {
    const ModalVoice &m = v.modal;
    l.strike = m.strike_player;
    l.vib = m.vibrato_player;
    l.envelope = m.envelope;
    l.filter = m.strike_filter;
    // The memories hold float values; widened, they are exact.
    widen(l.mem1, field(m.modes, &ModeResonator::memory1));
    widen(l.mem2, field(m.modes, &ModeResonator::memory2));
    l.mode_out = field(m.modes, &ModeResonator::output);
    l.extra = v.extra_strikes;
}

// Back into the voice: only what the loop can change.
template <bool vibrato>
MARIMBA_INLINE void store(const Locals &l, MarimbaVoice &v) {
    ModalVoice &m = v.modal;
    player_store(l.strike, m.strike_player);
    if constexpr (vibrato) player_store(l.vib, m.vibrato_player);
    m.envelope.value = l.envelope.value;
    m.envelope.moving = l.envelope.moving;
    m.strike_filter.prev_output = l.filter.prev_output;
    const Lanes32 m1 = narrow(l.mem1), m2 = narrow(l.mem2);
    for (int k = 0; k < 4; ++k) {
        m.modes[k].memory1 = m1[k];
        m.modes[k].memory2 = m2[k];
        m.modes[k].output = l.mode_out[k];
    }
    v.extra_strikes = l.extra;
}

// The modes' coefficients, widened once for the block.
struct Coefficients {
    Lanes gain, fb1, fb2, ff1, ff2;
};

// Samples per chunk, the span that a sample that is not finite plays again.
constexpr int chunk_max = 64;

// What a chunk's recurrences leave for its output arithmetic, padded to whole
// groups of four.
struct Chunk {
    Lanes32 modes[chunk_max];  // the four modes' outputs of each sample
    alignas(16) float e[chunk_max];    // the excitation
    alignas(16) float vib[chunk_max];  // the vibrato table's value
};

typedef double Wide4 __attribute__((vector_size(32)));
typedef int32_t Mask4 __attribute__((vector_size(16)));

// Spelled out for AVX, where the compiler would split them into halves.
#if defined(MARIMBA_LANES_AVX)
MARIMBA_INLINE void widen4(Wide4 &x, Lanes32 f) { x = reinterpret_cast<Wide4>(_mm256_cvtps_pd(f)); }
MARIMBA_INLINE Lanes32 narrow4(const Wide4 &x) { return _mm256_cvtpd_ps(reinterpret_cast<__m256d>(x)); }
#else
MARIMBA_INLINE void widen4(Wide4 &x, Lanes32 f) { x = __builtin_convertvector(f, Wide4); }
MARIMBA_INLINE Lanes32 narrow4(const Wide4 &x) { return __builtin_convertvector(x, Lanes32); }
#endif
MARIMBA_INLINE void splat4(Wide4 &x, double d) { x = Wide4{d, d, d, d}; }

// What drives the modes through a chunk.
enum class Drive {
    strike,  // the strike table, a repeat to come or the envelope moving: every part ticks
    decay,   // the strike over, the envelope at rest: the strike filter's input is the same at every sample
    still,   // and the strike filter at its fixed point: the excitation is the same at every sample
};

// The block's gains, and the excitation of a still chunk.
struct Gains {
    double master, direct, vibrato;
    float still_e;
};

// The output of a chunk, four samples at a time, each lane one sample's
// arithmetic as modal_tick forms it (the modes' sum with its float roundings,
// the direct part, the vibrato, the doubling). `finite` ends up false in some
// lane if a sample is not finite.
template <bool vibrato, Drive drive>
struct Output {
    const Chunk &c;
    float *out;
    Wide4 dg, vg, one, still_part;
    Lanes32 lo, hi;
    Mask4 finite;

    MARIMBA_INLINE Output(const Chunk &chunk, float *to, const Gains &gains) : c(chunk), out(to) {
        splat4(dg, gains.direct);
        splat4(vg, gains.vibrato);
        splat4(one, 1.0);
        Wide4 e;
        splat4(e, static_cast<double>(gains.still_e));
        still_part = e * dg;
        const float big = 3.40282347e38f;
        hi = Lanes32{big, big, big, big};
        lo = -hi;
        finite = Mask4{-1, -1, -1, -1};
    }

    // Samples t to t + 3 of the n in the chunk.
    MARIMBA_INLINE void group(int t, int n) {
        // Four samples' modes, turned into each mode's four samples.
        const Lanes32 s0 = c.modes[t], s1 = c.modes[t + 1], s2 = c.modes[t + 2], s3 = c.modes[t + 3];
        const Lanes32 a = __builtin_shufflevector(s0, s1, 0, 4, 1, 5), b = __builtin_shufflevector(s0, s1, 2, 6, 3, 7);
        const Lanes32 d = __builtin_shufflevector(s2, s3, 0, 4, 1, 5), f = __builtin_shufflevector(s2, s3, 2, 6, 3, 7);
        // A sum of two floats formed in double and rounded to float is their
        // float sum: double has more than twice float's precision, plus two.
        const Lanes32 s = (__builtin_shufflevector(a, d, 0, 1, 4, 5) + __builtin_shufflevector(a, d, 2, 3, 6, 7)) +
                          __builtin_shufflevector(b, f, 0, 1, 4, 5);
        Wide4 sum, m3;
        widen4(sum, s);
        widen4(m3, __builtin_shufflevector(b, f, 2, 3, 6, 7));
        sum = sum + m3;
        Wide4 o;
        if constexpr (drive == Drive::still) {
            o = (sum - sum * dg) + still_part;
        } else {
            Wide4 e;
            widen4(e, *reinterpret_cast<const Lanes32 *>(c.e + t));
            o = (sum - sum * dg) + e * dg;
        }
        if constexpr (vibrato) {
            Wide4 vv, of;
            widen4(vv, *reinterpret_cast<const Lanes32 *>(c.vib + t));
            widen4(of, narrow4(o));
            o = (vv * vg + one) * of;
        }
        const Lanes32 sample = narrow4(o + o);
        finite &= (sample >= lo) & (sample <= hi);  // false for NaN
        if (t + 4 <= n) {
            __builtin_memcpy(out + t, &sample, sizeof sample);
        } else {
            for (int i = 0; i < n - t; ++i) out[t + i] = sample[i];
        }
    }

    MARIMBA_INLINE bool all_finite() const { return (finite[0] & finite[1] & finite[2] & finite[3]) != 0; }
};

// The output of a group runs this many samples behind the recurrences, in
// the shadow of the modes' chain of roundings, by when the excitation and
// vibrato values it loads have long been stored.
constexpr int output_lag = 8;

// One chunk of n samples into OUT: the excitation, the four modes'
// recurrences and the vibrato table sample by sample, as modal_tick forms
// them, and the output of the samples output_lag before in the same loop.
// False if a sample is not finite; L is then the state after the chunk, as
// the fast loop left it.
template <bool vibrato, Drive drive>
MARIMBA_INLINE bool play(Locals &l, const Coefficients &k, const Gains &gains, Chunk &c, int n, float *out) {
    Output<vibrato, drive> o(c, out, gains);
    // Each part in a local of its own, which the compiler keeps in registers.
    HeaderSnd strike = l.strike, vib = l.vib;
    RampEnvelope envelope = l.envelope;
    OnePoleFilter filter = l.filter;
    Lanes mem1 = l.mem1, mem2 = l.mem2;
    int32_t extra = l.extra;
    const Lanes fb1 = k.fb1, fb2 = k.fb2, ff1 = k.ff1, ff2 = k.ff2;
    const double master_gain = gains.master;
    // While the strike is over, the filter's input term of onepole_tick is
    // the same at every sample, from what headersnd_tick and ramp_tick give.
    const double steady_input = marimba_steady_input(strike, envelope, filter);
    const double pole = filter.pole;
    // While still, the excitation's term of resonator_tick too.
    Lanes gain = k.gain, still_term;
    splat(still_term, gains.still_e);
    still_term = still_term * gain;
    // The new w[n-1] goes into `m2`, so that the two memories trade places
    // from one sample to the next instead of being copied.
    auto step = [&](int t, Lanes &m1, Lanes &m2) __attribute__((always_inline)) {
        Lanes w;
        if constexpr (drive == Drive::still) {
            mul_add(w, fb1, m1, still_term);
            w = w + fb2 * m2;
        } else {
            double y;
            if constexpr (drive == Drive::decay) {
                y = mul_add(pole, filter.prev_output, steady_input);
                filter.prev_output = static_cast<float>(y);
            } else {
                marimba_repeat_due(strike, extra);
                const float p = headersnd_tick(strike);
                const float g = ramp_tick(envelope);
                // onepole_tick
                const float x = static_cast<float>(static_cast<double>(g) * p);
                y = mul_add(pole, filter.prev_output, static_cast<double>(x) * filter.input_coef);
                filter.prev_output = static_cast<float>(y);
            }
            const float e = static_cast<float>(y * master_gain);
            c.e[t] = e;
            Lanes ex;
            splat(ex, e);
            mul_add(w, fb1, m1, ex * gain);
            w = w + fb2 * m2;
        }
        // The rest of resonator_tick on all four modes.
        Lanes out_lanes;
        mul_add(out_lanes, ff1, m1, ff2 * m2);
        out_lanes = out_lanes + w;
        m2 = w;
        round_to_float(m2);
        c.modes[t] = narrow(out_lanes);
        if constexpr (vibrato) c.vib[t] = headersnd_tick(vib);
    };
    int t = 0;
    for (; t + 3 < n; t += 4) {
        step(t, mem1, mem2);
        step(t + 1, mem2, mem1);
        if (t >= output_lag) o.group(t - output_lag, n);
        step(t + 2, mem1, mem2);
        step(t + 3, mem2, mem1);
    }
    int g = t > output_lag ? t - output_lag : 0;  // the groups still to come
    for (; t + 1 < n; t += 2) {
        step(t, mem1, mem2);
        step(t + 1, mem2, mem1);
    }
    if (t < n) {
        step(t, mem1, mem2);
        std::swap(mem1, mem2);
    }
    // The last group's unused lanes: zeros give finite samples.
    for (int u = n; u < ((n + 3) & ~3); ++u) {
        c.modes[u] = Lanes32{0, 0, 0, 0};
        c.e[u] = 0.0f;
        c.vib[u] = 0.0f;
    }
    for (; g < n; g += 4) o.group(g, n);
    l.strike = strike;
    l.vib = vib;
    l.envelope = envelope;
    l.filter = filter;
    l.mem1 = mem1;
    l.mem2 = mem2;
    l.extra = extra;
    l.mode_out = c.modes[n - 1];
    return o.all_finite();
}

// The chunk's drive, from the state at its start: the strike over with no
// repeat to come and the envelope at rest; and then whether one tick of the
// strike filter leaves it as it was, so that every sample of the chunk has
// the excitation of the first.
template <bool vibrato>
MARIMBA_INLINE bool play_chunk(Locals &l, const Coefficients &k, Gains &gains, Chunk &c, int n, float *out) {
    if (!marimba_strike_at_rest(l.strike, l.envelope, l.extra))
        return play<vibrato, Drive::strike>(l, k, gains, c, n, out);
    double y;
    if (!marimba_filter_settled(l.filter, marimba_steady_input(l.strike, l.envelope, l.filter), y))
        return play<vibrato, Drive::decay>(l, k, gains, c, n, out);
    gains.still_e = static_cast<float>(y * gains.master);
    return play<vibrato, Drive::still>(l, k, gains, c, n, out);
}

// The block in chunks. A chunk with a sample that is not finite, which only
// an excitation or a vibrato depth near the float limit gives, is played
// again a tick at a time, where the filters restart from rest at the sample
// that overflows.
template <bool vibrato>
void render(MarimbaVoice &v, float *out, int32_t n) {
    if (n <= 0) return;
    const ModalVoice &m = v.modal;
    Gains gains{m.master_gain, m.direct_gain, m.vibrato_gain, 0.0f};
    Coefficients k;
    widen(k.gain, field(m.modes, &ModeResonator::gain));
    widen(k.fb1, field(m.modes, &ModeResonator::feedback1));
    widen(k.fb2, field(m.modes, &ModeResonator::feedback2));
    widen(k.ff1, field(m.modes, &ModeResonator::feedforward1));
    widen(k.ff2, field(m.modes, &ModeResonator::feedforward2));

    Locals l;
    load(v, l);
    Chunk c;
    // The voice holds the state at the start of each chunk, for the replay.
    for (int32_t done = 0; done < n;) {
        const int len = static_cast<int>(n - done < chunk_max ? n - done : chunk_max);
        if (done > 0) store<vibrato>(l, v);
        if (!play_chunk<vibrato>(l, k, gains, c, len, out + done)) [[unlikely]] {
            marimba_tick_samples(v.modal, v.extra_strikes, out + done, len);
            load(v, l);
        }
        done += len;
    }
    store<vibrato>(l, v);
}

// The vibrato player stands still while its depth is 0.
inline void lanes_render_samples(MarimbaVoice &v, float *out, int32_t n) {
    if (v.modal.vibrato_gain != 0.0f)
        render<true>(v, out, n);
    else
        render<false>(v, out, n);
}

}  // namespace
