// The bank's lane kernel: the voices four at a time, one voice to a lane,
// every lane's operation the one that voice's own modal_tick does, in its
// order and with its roundings. A block goes in chunks, each in three passes:
// the excitation of each voice (its strike player and envelope are branchy;
// a voice at rest with its strike filter settled gives the same excitation
// at every sample) and the vibrato players of a group side by side, then the
// four modes of every voice, two groups of four voices in one loop so that
// their chains of roundings overlap, then the output arithmetic. A voice
// with a sample that is not finite in a chunk plays that chunk again a tick
// at a time from its state at the chunk's start.
// Each path's file includes this once, compiled for its own instruction set;
// everything here has internal linkage, so no path's code can stand in for
// another's at link time.
#pragma once

#include <cstddef>
#include <cstdint>
#if defined(MARIMBA_BANK_AVX)
#include <immintrin.h>
#endif

#include "marimba_bank.h"
#include "marimba_ticks.h"
#include "marimba_voice.h"

namespace {

#define BANK_INLINE inline __attribute__((always_inline))

// One float or double per voice. (Wide results come back through
// references: a function returning a 32-byte vector would have an ABI that
// depends on AVX.)
typedef float F4 __attribute__((vector_size(16)));
typedef double D4 __attribute__((vector_size(32)));
typedef int32_t I4 __attribute__((vector_size(16)));
typedef int64_t L4 __attribute__((vector_size(32)));

constexpr int lanes = 4;
constexpr int max_groups = 2;  // the groups of one pass through the block
constexpr int chunk_max = 32;

// Spelled out for AVX, where the compiler would convert the halves apart.
#if defined(MARIMBA_BANK_AVX)
BANK_INLINE void widen(D4 &x, F4 f) { x = reinterpret_cast<D4>(_mm256_cvtps_pd(reinterpret_cast<__m128>(f))); }
BANK_INLINE F4 narrow(const D4 &x) { return reinterpret_cast<F4>(_mm256_cvtpd_ps(reinterpret_cast<__m256d>(x))); }
#else
BANK_INLINE void widen(D4 &x, F4 f) { x = __builtin_convertvector(f, D4); }
BANK_INLINE F4 narrow(const D4 &x) { return __builtin_convertvector(x, F4); }
#endif
BANK_INLINE void splat(D4 &x, double d) { x = D4{d, d, d, d}; }

// What the passes of one chunk hand on, for one group of four voices.
struct Chunk {
    D4 e[chunk_max];        // the excitation, float values
    F4 vib[chunk_max];      // the vibrato table's value
    F4 mode[4][chunk_max];  // each mode's output
    F4 sample[chunk_max];
};

// The four modes of a group's voices for the block: the coefficients, and
// the memories (float values) from one chunk to the next.
struct Modes {
    D4 gain[4], fb1[4], fb2[4], ff1[4], ff2[4];
    D4 m1[4], m2[4];
};

// What the first pass changes, as it stood at the chunk's start.
struct LaneStart {
    HeaderSnd strike, vib;
    RampEnvelope envelope;
    float prev_output;
    int32_t extra;
};

struct Group {
    MarimbaVoice *voice[lanes];
    float *out[lanes];
    int used;          // lanes that hold a voice of the bank; the rest play a silent stand-in
    bool vibrato;      // some lane's vibrato is on
    // Every lane's excitation the same at every sample of the chunk, in e[0]
    // alone. Such a first pass changes nothing, so it stands for the next
    // chunk too, unless a replay has changed a lane.
    bool steady;
    L4 vibrato_on;     // per lane, all ones where it is
    D4 direct, depth;  // direct_gain, vibrato_gain
    Modes modes;
    Modes before;  // the memories at the chunk's start
    LaneStart start[lanes];
};

// A player's copy in locals: only what a tick changes goes back.
BANK_INLINE void player_store(const HeaderSnd &local, HeaderSnd &h) {
    h.finished = local.finished;
    h.read_position = local.read_position;
    h.last_output = local.last_output;
}

// First pass, for the voice in lane J: its excitation at each of the chunk's
// N samples, as modal_tick forms it. Returns whether
// the excitation is the same at every sample (then in c.e[0][j] alone).
BANK_INLINE bool excite(MarimbaVoice &v, Chunk &c, int j, int n) {
    ModalVoice &m = v.modal;
    const double master = m.master_gain;
    bool settled = false;
    if (marimba_strike_at_rest(m.strike_player, m.envelope, v.extra_strikes)) {
        const double input = marimba_steady_input(m.strike_player, m.envelope, m.strike_filter);
        double y;
        if (marimba_filter_settled(m.strike_filter, input, y)) {  // every sample as this one
            c.e[0][j] = static_cast<float>(y * master);
            settled = true;
        } else {
            const double pole = m.strike_filter.pole;
            float prev = m.strike_filter.prev_output;
            for (int t = 0; t < n; ++t) {
                const double yt = input + pole * prev;
                prev = static_cast<float>(yt);
                c.e[t][j] = static_cast<float>(yt * master);
            }
            m.strike_filter.prev_output = prev;
        }
    } else {
        HeaderSnd strike = m.strike_player;
        RampEnvelope envelope = m.envelope;
        OnePoleFilter filter = m.strike_filter;
        int32_t extra = v.extra_strikes;
        for (int t = 0; t < n; ++t)
            c.e[t][j] = static_cast<float>(marimba_strike_tick(strike, envelope, filter, extra) * master);
        player_store(strike, m.strike_player);
        m.envelope.value = envelope.value;
        m.envelope.moving = envelope.moving;
        m.strike_filter.prev_output = filter.prev_output;
        v.extra_strikes = extra;
    }
    return settled;
}

// Whether lane J's vibrato player plays in the vector loop: a looping
// player on its table (whose length a float holds exactly).
BANK_INLINE bool vibrato_in_lanes(const HeaderSnd &p) {
    return p.looping && !p.finished && p.buffer && p.length > 0 && p.length <= (1 << 24);
}

// headersnd_tick on the vibrato players of the lanes in LANES (a bit each),
// side by side, for N samples; the other lanes read 0 from a table of zeros.
BANK_INLINE void vibrato_lanes(Group &g, Chunk &c, int n, unsigned in_lanes) {
    static const float silent[2] = {0.0f, 0.0f};
    const float *table[lanes];
    F4 pos, length;
    D4 rate;
    I4 interpolate;
    for (int j = 0; j < lanes; ++j) {
        const HeaderSnd &p = g.voice[j]->modal.vibrato_player;
        const bool on = (in_lanes >> j) & 1u;
        table[j] = on ? p.buffer : silent;
        pos[j] = on ? p.read_position : 0.0f;
        length[j] = on ? static_cast<float>(p.length) : 1.0f;
        rate[j] = on ? p.rate : 0.0f;
        interpolate[j] = on && p.interpolate ? -1 : 0;
    }
    const F4 zero = {0.0f, 0.0f, 0.0f, 0.0f};
    F4 out = zero;
    for (int t = 0; t < n; ++t) {
        D4 at;
        widen(at, pos);
        // The positions lie in [0, length): the conversion truncates them as the tick does.
        const I4 i = __builtin_convertvector(pos, I4);
        const D4 whole = __builtin_convertvector(i, D4);
        const F4 frac = narrow(at - whole);
        const F4 b0 = {table[0][i[0]], table[1][i[1]], table[2][i[2]], table[3][i[3]]};
        const F4 b1 = {table[0][i[0] + 1], table[1][i[1] + 1], table[2][i[2] + 1], table[3][i[3] + 1]};
        D4 w0, w1, f;
        widen(w0, b0);
        widen(w1, b1);
        widen(f, frac);
        const F4 between = narrow(w0 + (w1 - w0) * f);
        out = reinterpret_cast<F4>((reinterpret_cast<I4>(between) & interpolate) |
                                   (reinterpret_cast<I4>(b0) & ~interpolate));
        c.vib[t] = out;
        F4 next = narrow(at + rate);
        const I4 inside = (next >= zero) & (next < length);  // false for NaN
        if (!(inside[0] & inside[1] & inside[2] & inside[3])) [[unlikely]] {
            for (int j = 0; j < lanes; ++j)
                if (!inside[j]) next[j] = headersnd_wrap(next[j], g.voice[j]->modal.vibrato_player.length);
        }
        pos = next;
    }
    for (int j = 0; j < lanes; ++j)
        if ((in_lanes >> j) & 1u) {
            HeaderSnd &p = g.voice[j]->modal.vibrato_player;
            p.read_position = pos[j];
            p.last_output = out[j];
        }
}

// The vibrato table's value at each sample, for every lane whose vibrato is
// on (the player stands still while it is off); 0 for the others.
BANK_INLINE void vibrato(Group &g, Chunk &c, int n) {
    unsigned in_lanes = 0;
    for (int j = 0; j < lanes; ++j) {
        const ModalVoice &m = g.voice[j]->modal;
        if (m.vibrato_gain != 0.0f && vibrato_in_lanes(m.vibrato_player)) in_lanes |= 1u << j;
    }
    if (in_lanes) {
        vibrato_lanes(g, c, n, in_lanes);
    } else {
        for (int t = 0; t < n; ++t) c.vib[t] = F4{0.0f, 0.0f, 0.0f, 0.0f};
    }
    for (int j = 0; j < lanes; ++j) {
        ModalVoice &m = g.voice[j]->modal;
        if (m.vibrato_gain == 0.0f || ((in_lanes >> j) & 1u)) continue;
        HeaderSnd vib = m.vibrato_player;
        for (int t = 0; t < n; ++t) c.vib[t][j] = headersnd_tick(vib);
        player_store(vib, m.vibrato_player);
    }
}

BANK_INLINE void lane_start(const MarimbaVoice &v, LaneStart &s) {
    const ModalVoice &m = v.modal;
    s.strike = m.strike_player;
    s.vib = m.vibrato_player;
    s.envelope = m.envelope;
    s.prev_output = m.strike_filter.prev_output;
    s.extra = v.extra_strikes;
}

// The first pass for a group: each lane's excitation, the settled ones'
// spread over the chunk unless every lane is settled.
BANK_INLINE void excite_group(Group &g, Chunk &c, int n) {
    if (g.steady) {
        if (g.vibrato)
            for (int j = 0; j < lanes; ++j) g.start[j].vib = g.voice[j]->modal.vibrato_player;
    } else {
        unsigned settled = 0;
        for (int j = 0; j < lanes; ++j) {
            lane_start(*g.voice[j], g.start[j]);
            settled |= excite(*g.voice[j], c, j, n) ? 1u << j : 0u;
        }
        g.steady = settled == 0xf;
        if (settled && !g.steady) {
            for (int j = 0; j < lanes; ++j)
                if (settled & (1u << j)) {
                    const double e = c.e[0][j];
                    for (int t = 1; t < n; ++t) c.e[t][j] = e;
                }
        }
    }
    if (g.vibrato) vibrato(g, c, n);
}

// Rows A, B, C, D become columns.
BANK_INLINE void transpose(F4 &a, F4 &b, F4 &c, F4 &d) {
    const F4 ab_lo = __builtin_shufflevector(a, b, 0, 4, 1, 5);
    const F4 ab_hi = __builtin_shufflevector(a, b, 2, 6, 3, 7);
    const F4 cd_lo = __builtin_shufflevector(c, d, 0, 4, 1, 5);
    const F4 cd_hi = __builtin_shufflevector(c, d, 2, 6, 3, 7);
    a = __builtin_shufflevector(ab_lo, cd_lo, 0, 1, 4, 5);
    b = __builtin_shufflevector(ab_lo, cd_lo, 2, 3, 6, 7);
    c = __builtin_shufflevector(ab_hi, cd_hi, 0, 1, 4, 5);
    d = __builtin_shufflevector(ab_hi, cd_hi, 2, 3, 6, 7);
}

// Mode K's eight floats of the group's four voices, a voice's four at a time
// and transposed, rather than a float at a time.
BANK_INLINE void load_modes(Group &g) {
    static_assert(offsetof(ModeResonator, feedback2) == 4 && offsetof(ModeResonator, feedforward1) == 8 &&
                      offsetof(ModeResonator, feedforward2) == 12 && offsetof(ModeResonator, memory1) == 16 &&
                      offsetof(ModeResonator, memory2) == 20 && offsetof(ModeResonator, gain) == 28,
                  "a mode's coefficients and memories four floats apiece");
    Modes &s = g.modes;
    for (int k = 0; k < 4; ++k) {
        F4 half[2][lanes];
        for (int j = 0; j < lanes; ++j) {
            const ModeResonator &r = g.voice[j]->modal.modes[k];
            __builtin_memcpy(&half[0][j], &r.feedback1, sizeof half[0][j]);
            __builtin_memcpy(&half[1][j], &r.memory1, sizeof half[1][j]);
        }
        transpose(half[0][0], half[0][1], half[0][2], half[0][3]);
        transpose(half[1][0], half[1][1], half[1][2], half[1][3]);
        widen(s.fb1[k], half[0][0]);
        widen(s.fb2[k], half[0][1]);
        widen(s.ff1[k], half[0][2]);
        widen(s.ff2[k], half[0][3]);
        // The memories hold float values; widened, they are exact.
        widen(s.m1[k], half[1][0]);
        widen(s.m2[k], half[1][1]);
        widen(s.gain[k], half[1][3]);
    }
}

// The memories and the last outputs back into the voices.
BANK_INLINE void store_modes(Group &g, const Chunk &last, int n) {
    for (int k = 0; k < 4; ++k) {
        const F4 a = narrow(g.modes.m1[k]), b = narrow(g.modes.m2[k]);
        for (int j = 0; j < g.used; ++j) {
            ModeResonator &r = g.voice[j]->modal.modes[k];
            r.memory1 = a[j];
            r.memory2 = b[j];
            r.output = last.mode[k][n - 1][j];
        }
    }
}

// Second pass: resonator_tick on the four modes of G groups of voices at
// once, sample by sample. Group q is steady where bit q of STEADY is set:
// its excitation's term is the same at every sample.
template <int G, unsigned steady>
BANK_INLINE void resonate(Group *const *g, Chunk *const *c, int n) {
    D4 m1[G][4], m2[G][4], input[G][4];
    for (int q = 0; q < G; ++q)
        for (int k = 0; k < 4; ++k) {
            m1[q][k] = g[q]->before.m1[k] = g[q]->modes.m1[k];
            m2[q][k] = g[q]->before.m2[k] = g[q]->modes.m2[k];
            if ((steady >> q) & 1u) input[q][k] = c[q]->e[0] * g[q]->modes.gain[k];
        }
    for (int t = 0; t < n; ++t)
        for (int q = 0; q < G; ++q) {
            const Modes &s = g[q]->modes;
            for (int k = 0; k < 4; ++k) {
                const D4 x = (steady >> q) & 1u ? input[q][k] : c[q]->e[t] * s.gain[k];
                const D4 w = (x + s.fb1[k] * m1[q][k]) + s.fb2[k] * m2[q][k];
                const D4 y = (s.ff2[k] * m2[q][k] + s.ff1[k] * m1[q][k]) + w;
                m2[q][k] = m1[q][k];
                widen(m1[q][k], narrow(w));
#if defined(MARIMBA_BANK_AVX)
                // Opaque to the compiler, which would otherwise spill the
                // float and widen it again at the next sample (measured: 4 %).
                __asm__("" : "+x"(m1[q][k]));
#endif
                c[q]->mode[k][t] = narrow(y);
            }
        }
    for (int q = 0; q < G; ++q)
        for (int k = 0; k < 4; ++k) {
            g[q]->modes.m1[k] = m1[q][k];
            g[q]->modes.m2[k] = m2[q][k];
        }
}

// Third pass: each sample's output as modal_tick forms it (the modes' sum with
// its float roundings, the direct part, the vibrato where it is on, the
// doubling). Returns, per lane, all ones where every sample was finite.
template <bool vibrato, bool steady>
BANK_INLINE I4 output(const Group &g, Chunk &c, int n) {
    // The largest magnitude's bits, per lane: past the largest float's, it is
    // an infinity or NaN.
    const I4 magnitude = {0x7fffffff, 0x7fffffff, 0x7fffffff, 0x7fffffff};
    const I4 largest = {0x7f7fffff, 0x7f7fffff, 0x7f7fffff, 0x7f7fffff};
    I4 worst = {0, 0, 0, 0};
    D4 one, two;
    splat(one, 1.0);
    splat(two, 2.0);
#if defined(MARIMBA_BANK_AVX)
    __asm__("" : "+x"(two));  // or the compiler adds o to itself again
#endif
    const D4 steady_part = c.e[0] * g.direct;
    for (int t = 0; t < n; ++t) {
        // A sum of two floats formed in double and rounded to float is their
        // float sum: double has more than twice float's precision, plus two.
        const F4 s = (c.mode[0][t] + c.mode[1][t]) + c.mode[2][t];
        D4 sum, m3;
        widen(sum, s);
        widen(m3, c.mode[3][t]);
        sum = sum + m3;
        D4 o = (sum - sum * g.direct) + (steady ? steady_part : c.e[t] * g.direct);
        if constexpr (vibrato) {
            D4 vv, of;
            widen(vv, c.vib[t]);
            widen(of, narrow(o));
            const D4 with = (vv * g.depth + one) * of;
            o = reinterpret_cast<D4>((reinterpret_cast<L4>(with) & g.vibrato_on) |
                                     (reinterpret_cast<L4>(o) & ~g.vibrato_on));
        }
        // Doubling is exact, and a multiplication leaves the additions' ports free.
        const F4 sample = narrow(o * two);
        const I4 bits = reinterpret_cast<I4>(sample) & magnitude;
#if defined(MARIMBA_BANK_AVX)
        worst = reinterpret_cast<I4>(_mm_max_epi32(reinterpret_cast<__m128i>(worst), reinterpret_cast<__m128i>(bits)));
#else
        worst = worst > bits ? worst : bits;
#endif
        c.sample[t] = sample;
    }
    return worst <= largest;
}

// The chunk's samples into each lane's output, four samples of four lanes at a time.
BANK_INLINE void scatter(const Group &g, const Chunk &c, int32_t at, int n) {
    int t = 0;
    if (g.used == lanes) {
        for (; t + 4 <= n; t += 4) {
            F4 lane[4] = {c.sample[t], c.sample[t + 1], c.sample[t + 2], c.sample[t + 3]};
            transpose(lane[0], lane[1], lane[2], lane[3]);
            for (int j = 0; j < lanes; ++j) __builtin_memcpy(g.out[j] + at + t, &lane[j], sizeof lane[j]);
        }
    }
    for (; t < n; ++t)
        for (int j = 0; j < g.used; ++j) g.out[j][at + t] = c.sample[t][j];
}

// Lane J's chunk again, a tick at a time from its state at the chunk's start,
// as the plain loop plays it; only an excitation or a vibrato depth near the
// float limit gets here.
BANK_INLINE void replay(Group &g, Chunk &c, int j, int32_t at, int n) {
    MarimbaVoice &v = *g.voice[j];
    ModalVoice &m = v.modal;
    const LaneStart &s = g.start[j];
    g.steady = false;
    player_store(s.strike, m.strike_player);
    player_store(s.vib, m.vibrato_player);
    m.envelope.value = s.envelope.value;
    m.envelope.moving = s.envelope.moving;
    m.strike_filter.prev_output = s.prev_output;
    v.extra_strikes = s.extra;
    for (int k = 0; k < 4; ++k) {
        m.modes[k].memory1 = narrow(g.before.m1[k])[j];
        m.modes[k].memory2 = narrow(g.before.m2[k])[j];
    }
    marimba_tick_samples(m, v.extra_strikes, g.out[j] + at, n);
    for (int k = 0; k < 4; ++k) {
        g.modes.m1[k][j] = m.modes[k].memory1;
        g.modes.m2[k][j] = m.modes[k].memory2;
        c.mode[k][n - 1][j] = m.modes[k].output;
    }
}

// The silent stand-in of an unused lane: settled, no vibrato, every
// coefficient 0.
BANK_INLINE void stand_in(MarimbaVoice &v) {
    __builtin_memset(&v, 0, sizeof v);
    v.modal.strike_player.finished = 1;
}

// Up to eight voices, N samples each.
BANK_INLINE void bank_block(MarimbaVoice *const *voices, float *const *out, int count, int32_t n) {
    Group groups[max_groups];
    Chunk chunks[max_groups];
    MarimbaVoice spare[lanes];
    const int group_count = (count + lanes - 1) / lanes;
    for (int q = 0; q < group_count; ++q) {
        Group &g = groups[q];
        g.used = count - q * lanes < lanes ? count - q * lanes : lanes;
        g.vibrato = false;
        g.steady = false;
        for (int j = 0; j < lanes; ++j) {
            if (j < g.used) {
                g.voice[j] = voices[q * lanes + j];
                g.out[j] = out[q * lanes + j];
            } else {
                stand_in(spare[j]);
                g.voice[j] = &spare[j];
                g.out[j] = nullptr;
            }
            const ModalVoice &m = g.voice[j]->modal;
            g.direct[j] = m.direct_gain;
            g.depth[j] = m.vibrato_gain;
            g.vibrato_on[j] = m.vibrato_gain != 0.0f ? -1 : 0;
            g.vibrato = g.vibrato || m.vibrato_gain != 0.0f;
        }
        load_modes(g);
    }
    int len = 0;
    for (int32_t done = 0; done < n; done += len) {
        len = n - done < chunk_max ? static_cast<int>(n - done) : chunk_max;
        for (int q = 0; q < group_count; ++q) excite_group(groups[q], chunks[q], len);
        // Modes, two groups at a time where there are two.
        int q = 0;
        for (; q + 1 < group_count; q += 2) {
            Group *const gs[2] = {&groups[q], &groups[q + 1]};
            Chunk *const cs[2] = {&chunks[q], &chunks[q + 1]};
            switch ((groups[q].steady ? 1 : 0) | (groups[q + 1].steady ? 2 : 0)) {
                case 0: resonate<2, 0>(gs, cs, len); break;
                case 1: resonate<2, 1>(gs, cs, len); break;
                case 2: resonate<2, 2>(gs, cs, len); break;
                default: resonate<2, 3>(gs, cs, len); break;
            }
        }
        if (q < group_count) {
            Group *const gs[1] = {&groups[q]};
            Chunk *const cs[1] = {&chunks[q]};
            if (groups[q].steady)
                resonate<1, 1>(gs, cs, len);
            else
                resonate<1, 0>(gs, cs, len);
        }
        for (q = 0; q < group_count; ++q) {
            Group &g = groups[q];
            Chunk &c = chunks[q];
            I4 finite;
            if (g.vibrato)
                finite = g.steady ? output<true, true>(g, c, len) : output<true, false>(g, c, len);
            else
                finite = g.steady ? output<false, true>(g, c, len) : output<false, false>(g, c, len);
            scatter(g, c, done, len);
            for (int j = 0; j < g.used; ++j)
                if (!finite[j]) [[unlikely]] replay(g, c, j, done, len);
        }
    }
    for (int q = 0; q < group_count; ++q) store_modes(groups[q], chunks[q], len);
}

// Eight voices at a time through the whole block: two groups' chunks and
// state stay in the first-level cache, where four groups' did not (measured:
// 16 voices 3 to 5 % faster so).
BANK_INLINE void bank_lanes(MarimbaVoice *const *voices, float *const *out, int count, int32_t n) {
    constexpr int pass = lanes * max_groups;
    for (int first = 0; first < count; first += pass)
        bank_block(voices + first, out + first, count - first < pass ? count - first : pass, n);
}

}  // namespace
