// drops_render: a block of drops_chunked_from samples or more in three passes
// over chunks of up to 32 samples; a shorter one a tick per sample.
// The audio never feeds back into the generator, the sweeps or the gains, so
// everything they drive can run ahead of the resonators: first the draws,
// decays, sweeps and excitation of the chunk; then all of its coefficients at
// once with the vector cosine, whose cost is in its latency when taken one
// sample at a time; then the resonators and the output, in one loop with the
// first pass of the next chunk, whose work the processor can slot in beside
// the resonators' chain of roundings. Each value is formed by the same
// operations in the same order as in the reference tick. A float field that
// the tick reads back is held here as a double of the same value, which
// saves converting it again.
#include <cmath>
#include <cstring>
#include <type_traits>
#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "a1_cos.h"
#include "drops.h"
#include "drops_ticks.h"

// drops_render takes the short-block tick (drops_ticks.h) inline, so that a
// block of one sample costs a single call frame; the chunked kernel stays a
// call of its own (noinline), its frame and its 5 kB of chunks out of the short path. Its
// per-sample steps are forced inline: as calls, their state would leave the
// registers.
#if defined(__GNUC__)
#define DROPS_FLATTEN [[gnu::flatten]]
#define DROPS_NOINLINE [[gnu::noinline]]
#define DROPS_INLINE [[gnu::always_inline]] inline
#else
#define DROPS_INLINE inline
#define DROPS_FLATTEN
#define DROPS_NOINLINE
#endif

namespace {

// Short enough that a block of 64 samples has two chunks, so that half of its
// generator work shares a loop with the resonators; long enough to keep the
// vector cosine's lanes full.
constexpr int chunk_max = 32;

// What the first pass leaves for the other two. On cache lines, so that the
// vector cosine's loads and stores never straddle two, and the kernel's speed
// does not move with where the chunk falls on the stack.
struct alignas(64) Chunk {
    // The inputs of sample t at u[4 t + i] for resonator i: the first's
    // unrounded, the second's and third's float values, then a slot that
    // nothing reads (so that a sample's inputs fill one 256-bit register).
    double u[4 * chunk_max];
    double pan_left[chunk_max];  // float values
    double pan_right[chunk_max];
    bool sweeps[chunk_max][4];  // whether resonator i sweeps at sample t (the fourth unused)
    // The sweep steps of all three resonators in the order they come, sample
    // by sample, so that a short chunk still fills the vector lanes: their
    // unrounded frequencies (with one entry more, which a sample's four lanes
    // may write over) and their coefficients (with one entry more, so that the
    // resonator pass may read one past the last without branching).
    int steps;
    alignas(64) double step_hz[3 * chunk_max + 1];
    alignas(64) float a1[3 * chunk_max + 1];
};

// X rounded to float, held as a double. The empty asm keeps the rounding
// where it is: GCC 12, after pairing two such roundings into one vector
// conversion to float and back, folds the pair away (the balance pair of a
// drop lost its rounding that way, which the kernel tests caught).
inline double as_float(double x) {
    float f = static_cast<float>(x);
#if defined(__GNUC__) && defined(__x86_64__)
    __asm__("" : "+x"(f));
#endif
    return f;
}

#if defined(__SSE2__)
// X's two lanes rounded to float, held as doubles; the empty asm as in as_float.
inline __m128d as_float2(__m128d x) {
    __m128 f = _mm_cvtpd_ps(x);
#if defined(__GNUC__) && defined(__x86_64__)
    __asm__("" : "+x"(f));
#endif
    return _mm_cvtps_pd(f);
}

#endif

// One resonator's gain and centre frequency, float values; three named ones,
// not an array, so that they stay in registers through the block.
struct Sweep {
    double gain;
    double hz;

    // A drop's new gain and frequency where CHOSEN, else the old ones: on
    // x86-64 by masks in the vector registers, which adds two operations to
    // the chains of the gain and the frequency where a conditional move
    // through the integer registers would add six cycles.
    DROPS_INLINE void pick(bool chosen, double new_gain, double new_hz) {
#if defined(__SSE2__)
        const __m128d mask = _mm_castsi128_pd(_mm_set1_epi64x(-static_cast<int64_t>(chosen)));
        gain = _mm_cvtsd_f64(_mm_or_pd(_mm_and_pd(mask, _mm_set_sd(new_gain)), _mm_andnot_pd(mask, _mm_set_sd(gain))));
        hz = _mm_cvtsd_f64(_mm_or_pd(_mm_and_pd(mask, _mm_set_sd(new_hz)), _mm_andnot_pd(mask, _mm_set_sd(hz))));
#else
        gain = chosen ? new_gain : gain;
        hz = chosen ? new_hz : hz;
#endif
    }

    // Decay and, while the gain lasts, one sweep step; its coefficient comes
    // from the unrounded frequency.
    void step(double gain_decay, double sweep_factor, bool &sweeps, double *step_hz, int &steps) {
        const double g = gain * gain_decay;
        gain = as_float(g);
        sweeps = g > 0.001;
        if (g > 0.001) {
            const double f = hz * sweep_factor;
            hz = as_float(f);
            step_hz[steps++] = f;
        }
    }
};

// The first two resonators' gains and frequencies, where SSE2 is built as the
// lanes of one register, each lane doing its resonator's operations in order.
struct SweepPair {
#if defined(__SSE2__)
    __m128d gain, hz;

    SweepPair(const Sweep &s0, const Sweep &s1)
        : gain(_mm_set_pd(s1.gain, s0.gain)), hz(_mm_set_pd(s1.hz, s0.hz)) {}
    Sweep first() const { return {_mm_cvtsd_f64(gain), _mm_cvtsd_f64(hz)}; }
    Sweep second() const {
        return {_mm_cvtsd_f64(_mm_unpackhi_pd(gain, gain)), _mm_cvtsd_f64(_mm_unpackhi_pd(hz, hz))};
    }

    DROPS_INLINE void pick(int32_t j, double new_gain, double new_hz) {
        const __m128d mask = _mm_cmpeq_pd(_mm_set1_pd(j), _mm_set_pd(1.0, 0.0));
        gain = _mm_or_pd(_mm_and_pd(mask, _mm_set1_pd(new_gain)), _mm_andnot_pd(mask, gain));
        hz = _mm_or_pd(_mm_and_pd(mask, _mm_set1_pd(new_hz)), _mm_andnot_pd(mask, hz));
    }
    DROPS_INLINE void step(double gain_decay, double sweep_factor, bool &sweeps0, bool &sweeps1, double *step_hz,
                           int &steps) {
        const __m128d g = _mm_mul_pd(gain, _mm_set1_pd(gain_decay));
        gain = as_float2(g);
        const __m128d sweeping = _mm_cmpgt_pd(g, _mm_set1_pd(0.001));
        const int bits = _mm_movemask_pd(sweeping);
        sweeps0 = bits & 1;
        sweeps1 = bits >> 1;
        const __m128d f = _mm_mul_pd(hz, _mm_set1_pd(sweep_factor));
        hz = _mm_or_pd(_mm_and_pd(sweeping, as_float2(f)), _mm_andnot_pd(sweeping, hz));
        // Each frequency goes where the next step goes; one that does not
        // sweep is written over.
        _mm_store_sd(step_hz + steps, f);
        steps += bits & 1;
        _mm_storeh_pd(step_hz + steps, f);
        steps += bits >> 1;
    }
    // The first two resonators' inputs from the excitation; the first's unrounded.
    DROPS_INLINE void inputs(double e, double *u01) const {
        const __m128d u = _mm_mul_pd(_mm_set1_pd(e), gain);
        _mm_store_pd(u01, _mm_move_sd(as_float2(u), u));
    }
#else
    Sweep s0, s1;

    SweepPair(const Sweep &a, const Sweep &b) : s0(a), s1(b) {}
    Sweep first() const { return s0; }
    Sweep second() const { return s1; }
    void pick(int32_t j, double new_gain, double new_hz) {
        s0.pick(j == 0, new_gain, new_hz);
        s1.pick(j == 1, new_gain, new_hz);
    }
    void step(double gain_decay, double sweep_factor, bool &sweeps0, bool &sweeps1, double *step_hz, int &steps) {
        s0.step(gain_decay, sweep_factor, sweeps0, step_hz, steps);
        s1.step(gain_decay, sweep_factor, sweeps1, step_hz, steps);
    }
    void inputs(double e, double *u01) const {
        u01[0] = e * s0.gain;
        u01[1] = as_float(e * s1.gain);
    }
#endif
};

Sweep load_sweep(const DropModel &m, int i) { return {m.drop_gain[i], m.resonance_hz[i]}; }
void store_sweep(DropModel &m, int i, const Sweep &s) {
    m.drop_gain[i] = static_cast<float>(s.gain);
    m.resonance_hz[i] = static_cast<float>(s.hz);
}

// What the generator pass reads of the model; fixed for the block.
struct DriveControls {
    int64_t drop_states;
    double frequency, spacing, spread, peak, decay, gain_decay, sweep_factor;
    double add[3];  // a drop's frequency terms (drops_short::draw_drop)

    explicit DriveControls(const DropModel &m)
        : drop_states(drops_drop_states(m.count, m.drop_scale)), frequency(m.frequency), spacing(m.spacing),
          spread(m.spread), peak(m.drop_peak), decay(m.level_decay), gain_decay(m.gain_decay),
          sweep_factor(m.sweep_factor), add{1.0 - spacing, 1.0, spacing} {}
};

// The draws of a sample come from its first state by jumps, not one after
// another.
constexpr Rand15Jump jump1 = rand15_jump(1), jump2 = rand15_jump(2), jump6 = rand15_jump(6);

using drops_short::Drop;

// A drop's draws from the generator state RNG at its sample, its new gain
// and frequency rounded to float values.
DROPS_INLINE Drop draw_drop(const DriveControls &k, uint32_t rng) {
    Drop drop = drops_short::draw_drop(rng, k.frequency, k.spread, k.add);
    drop.gain = as_float(drop.gain);
    drop.hz = as_float(drop.hz);
    return drop;
}

// The generator-driven state, in locals for the block.
struct Drive {
    uint32_t rng;
    double level;
    double pan_left, pan_right;
    SweepPair s01;
    Sweep s2;
    // The output of a chunk whose resonators need no choice per sample comes
    // sample by sample with theirs. (Read only where SSE2 is built.)
    [[maybe_unused]] static constexpr bool output_pass = false;
    [[maybe_unused]] static constexpr bool fused = false;  // the resonators' products unfused

    static Drive load(const DropModel &m) {
        return {rand15_state, m.drop_level, m.pan_left, m.pan_right, {load_sweep(m, 0), load_sweep(m, 1)},
                load_sweep(m, 2)};
    }
    void store(DropModel &m) const {
        rand15_state = rng;
        m.drop_level = static_cast<float>(level);
        m.pan_left = static_cast<float>(pan_left);
        m.pan_right = static_cast<float>(pan_right);
        store_sweep(m, 0, s01.first());
        store_sweep(m, 1, s01.second());
        store_sweep(m, 2, s2);
    }

    // Drop test and drop, decay and sweep, excitation: sample t of chunk c.
    DROPS_INLINE void sample(const DriveControls &k, Chunk &c, int t, int &steps) {
        uint32_t excitation;
        if (drops_drop_test(jump1(rng), k.drop_states)) {
            level = k.peak;
            const Drop drop = draw_drop(k, rng);
            pan_left = as_float(drop.balance);
            pan_right = as_float(1.0 - drop.balance);
            s01.pick(drop.j, drop.gain, drop.hz);
            s2.pick(drop.j == 2, drop.gain, drop.hz);
            excitation = rng = jump6(rng);
        } else {
            excitation = rng = jump2(rng);
        }
        s01.step(k.gain_decay, k.sweep_factor, c.sweeps[t][0], c.sweeps[t][1], c.step_hz, steps);
        s2.step(k.gain_decay, k.sweep_factor, c.sweeps[t][2], c.step_hz, steps);
        level = as_float(level * k.decay);
        const double e = drops_noise_of(rand15_value(excitation)) * level;
        s01.inputs(e, c.u + 4 * t);
        c.u[4 * t + 2] = as_float(e * s2.gain);
        c.pan_left[t] = pan_left;
        c.pan_right[t] = pan_right;
    }
};

#if defined(__x86_64__)
#define DROPS_AVX2 __attribute__((target("avx2,fma")))

// The four lanes of X rounded to float, held as doubles; the empty asm as in as_float.
DROPS_AVX2 inline __m256d as_float4(__m256d x) {
    __m128 f = _mm256_cvtpd_ps(x);
    __asm__("" : "+x"(f));
    return _mm256_cvtps_pd(f);
}

// Tables of the AVX2 drive, by the sweeping resonators (bit i for resonator i)
// or the resonator a drop strikes.
struct Drive4Tables {
    // The lanes a drop at resonator j takes its values into: j's and the level's.
    alignas(32) int64_t pick[3][4];
    // The float pairs of the sweeping lanes first, in order, for the steps' store.
    alignas(32) int32_t compact[8][8];
    uint8_t count[8];
    bool sweeps[8][4];
};
constexpr Drive4Tables drive4_tables = [] {
    Drive4Tables t{};
    for (int j = 0; j < 3; ++j) t.pick[j][j] = t.pick[j][3] = -1;
    for (int bits = 0; bits < 8; ++bits) {
        int k = 0;
        for (int i = 0; i < 4; ++i) {
            t.sweeps[bits][i] = bits >> i & 1;
            if (!(bits >> i & 1)) continue;
            t.compact[bits][2 * k] = 2 * i;
            t.compact[bits][2 * k + 1] = 2 * i + 1;
            ++k;
        }
        t.count[bits] = static_cast<uint8_t>(k);
        for (int i = k; i < 4; ++i) t.compact[bits][2 * i] = 6, t.compact[bits][2 * i + 1] = 7;
    }
    return t;
}();

struct Output;
struct Outputs;

// The generator-driven state with the three gains and the excitation level as
// the lanes of one 256-bit register and the frequencies of another, each lane
// doing its value's operations in order: a decay and a rounding, a sweep
// test, a sweep step and a rounding, and a drop's new values, for all four
// at once.
struct Drive4 {
    uint32_t rng;
    __m256d gain;  // the three gains, then the level
    __m256d hz;    // the three frequencies, then a value of no use
    __m128d pan;   // left, right
    // The output of a chunk whose resonators need no choice per sample comes
    // in a pass of its own after theirs, four samples at a time.
    static constexpr bool output_pass = true;
    static constexpr bool fused = true;  // the resonators' first products fused (FMA)
    DROPS_AVX2 static bool outputs(const Chunk &c, const Outputs &y, int n, Output &o, float *left, float *right);

    DROPS_AVX2 static Drive4 load(const DropModel &m) {
        return {rand15_state,
                _mm256_setr_pd(m.drop_gain[0], m.drop_gain[1], m.drop_gain[2], m.drop_level),
                _mm256_setr_pd(m.resonance_hz[0], m.resonance_hz[1], m.resonance_hz[2], 0.0),
                _mm_setr_pd(m.pan_left, m.pan_right)};
    }
    DROPS_AVX2 void store(DropModel &m) const {
        rand15_state = rng;
        alignas(32) double g[4], f[4], p[2];
        _mm256_store_pd(g, gain);
        _mm256_store_pd(f, hz);
        _mm_store_pd(p, pan);
        for (int i = 0; i < 3; ++i) store_sweep(m, i, {g[i], f[i]});
        m.drop_level = static_cast<float>(g[3]);
        m.pan_left = static_cast<float>(p[0]);
        m.pan_right = static_cast<float>(p[1]);
    }

    DROPS_AVX2 void sample(const DriveControls &k, Chunk &c, int t, int &steps) {
        const Drive4Tables &tables = drive4_tables;
        uint32_t excitation;
        if (drops_drop_test(jump1(rng), k.drop_states)) {
            const Drop drop = draw_drop(k, rng);
            pan = as_float2(_mm_setr_pd(drop.balance, 1.0 - drop.balance));
            const __m256d pick = _mm256_load_pd(reinterpret_cast<const double *>(tables.pick[drop.j]));
            const __m256d fresh = _mm256_blend_pd(_mm256_set1_pd(drop.gain), _mm256_set1_pd(k.peak), 8);
            gain = _mm256_blendv_pd(gain, fresh, pick);
            hz = _mm256_blendv_pd(hz, _mm256_set1_pd(drop.hz), pick);
            excitation = rng = jump6(rng);
        } else {
            excitation = rng = jump2(rng);
        }
        const __m256d g = _mm256_mul_pd(gain, _mm256_setr_pd(k.gain_decay, k.gain_decay, k.gain_decay, k.decay));
        gain = as_float4(g);
        // The level's lane never sweeps.
        const __m256d sweeping =
            _mm256_cmp_pd(g, _mm256_setr_pd(0.001, 0.001, 0.001, HUGE_VAL), _CMP_GT_OQ);
        const __m256d f = _mm256_mul_pd(hz, _mm256_set1_pd(k.sweep_factor));
        hz = _mm256_blendv_pd(hz, as_float4(f), sweeping);
        const int bits = _mm256_movemask_pd(sweeping);
        const __m256i order = _mm256_load_si256(reinterpret_cast<const __m256i *>(tables.compact[bits]));
        _mm256_storeu_pd(c.step_hz + steps, _mm256_castps_pd(_mm256_permutevar8x32_ps(_mm256_castpd_ps(f), order)));
        steps += tables.count[bits];
        std::memcpy(c.sweeps[t], tables.sweeps[bits], sizeof c.sweeps[t]);
        const __m256d level = _mm256_permute4x64_pd(gain, 0xff);
        const __m256d e = _mm256_mul_pd(_mm256_set1_pd(drops_noise_of(rand15_value(excitation))), level);
        const __m256d u = _mm256_mul_pd(e, gain);
        _mm256_store_pd(c.u + 4 * t, _mm256_blend_pd(as_float4(u), u, 1));
        _mm_storel_pd(c.pan_left + t, pan);
        _mm_storeh_pd(c.pan_right + t, pan);
    }
};
#endif

// How the resonators of a chunk sweep: some of them at some samples, each
// of them at every sample (the coefficients then come three to a sample, in
// resonator order), or none.
enum class Sweeping { some, all, none };

// One resonator, its float fields as doubles.
struct Resonator {
    double a1, a2, y1, y2;

    // K counts the sweep steps taken in the chunk, by all three resonators.
    template <Sweeping sweeping = Sweeping::some>
    DROPS_INLINE double tick(double u, bool sweeps, const float *a1s, int &k) {
        if constexpr (sweeping == Sweeping::some) {
            if (sweeps) a1 = a1s[k];
            k += sweeps;
        } else if constexpr (sweeping == Sweeping::all) {
            a1 = a1s[k++];
        }
        const double out = as_float((u - a1 * y1) - a2 * y2);
        y2 = y1;
        y1 = out;
        return out;
    }
    // A resonator whose output leaves the limit restarts from rest.
    double tick_or_restart(double u, bool sweeps, const float *a1s, int &k) {
        const double out = tick(u, sweeps, a1s, k);
        if (std::fabs(out) <= drops_blowup_limit) return out;
        y1 = y2 = 0.0;  // also for NaN
        return 0.0;
    }
};

// The angle of a sweep step is 6.283185307 f / rate, with the rate read at
// every step; within a block it does not change. An angle that is not a
// number (an infinite frequency, a rate of 0) keeps the previous coefficient;
// its cosine, which is not a number either, came from libm, so only a chunk
// with values from libm needs looking through.
inline void coefficients(Chunk &c, int n, A1CosSweep a1s, double rate, double a1_ratio, const Resonator &r0,
                         const Resonator &r1, const Resonator &r2) {
    const int fallbacks = c.steps > 0 ? a1s(c.step_hz, rate, c.a1, c.steps) : 0;
    if (a1_ratio != 1.0)
        for (int k = 0; k < c.steps; ++k) c.a1[k] = drops_a1_scaled(c.a1[k], a1_ratio);
    if (fallbacks > 0) [[unlikely]] {
        float last[3] = {static_cast<float>(r0.a1), static_cast<float>(r1.a1), static_cast<float>(r2.a1)};
        for (int t = 0, k = 0; t < n; ++t) {
            for (int i = 0; i < 3; ++i) {
                if (!c.sweeps[t][i]) continue;
                if (std::isnan(c.a1[k])) c.a1[k] = last[i];
                last[i] = c.a1[k++];
            }
        }
    }
    c.a1[c.steps] = 0.0f;
}

// The sum history, float values.
struct Output {
    double h0, h1, h2;

    // The sum two samples back minus the sum now, to both sides.
    void write(double y0, double y1, double y2, double pan_left, double pan_right, float *left, float *right) {
        write_sum(y0 + y1, y2, pan_left, pan_right, left, right);
    }
    // The same from the sum of the first two outputs.
    DROPS_INLINE void write_sum(double y01, double y2, double pan_left, double pan_right, float *left, float *right) {
        const double x = 4.0 * (y01 + y2);
        const double s = h1 - x;
        h2 = h1;
        h1 = h0;
        h0 = as_float(x);
        *left = static_cast<float>(s * pan_left);
        *right = static_cast<float>(s * pan_right);
    }
};

// The resonators and the output.
struct Filters {
    Resonator r0, r1, r2;
    Output o;

    // Sample t of chunk c; K counts its sweep steps so far. Returns whether a
    // resonator left the limit, which the caller handles.
    template <Sweeping sweeping>
    DROPS_INLINE bool sample(const Chunk &c, int t, int &k, float *left, float *right) {
        const double y0 = r0.tick<sweeping>(c.u[4 * t], c.sweeps[t][0], c.a1, k);
        const double y1 = r1.tick<sweeping>(c.u[4 * t + 1], c.sweeps[t][1], c.a1, k);
        const double y2 = r2.tick<sweeping>(c.u[4 * t + 2], c.sweeps[t][2], c.a1, k);
        o.write(y0, y1, y2, c.pan_left[t], c.pan_right[t], left, right);
        return !(std::fabs(y0) <= drops_blowup_limit) | !(std::fabs(y1) <= drops_blowup_limit) |
               !(std::fabs(y2) <= drops_blowup_limit);
    }
    void sample_or_restart(const Chunk &c, int t, int &k, float *left, float *right) {
        sample_or_restart(c.u + 4 * t, c.sweeps[t], c.a1, k, c.pan_left[t], c.pan_right[t], left, right);
    }
    // The same from the resonators' inputs U and whether each sweeps.
    DROPS_INLINE void sample_or_restart(const double *u, const bool *sweeps, const float *a1s, int &k,
                                        double pan_left, double pan_right, float *left, float *right) {
        const double y0 = r0.tick_or_restart(u[0], sweeps[0], a1s, k);
        const double y1 = r1.tick_or_restart(u[1], sweeps[1], a1s, k);
        const double y2 = r2.tick_or_restart(u[2], sweeps[2], a1s, k);
        o.write(y0, y1, y2, pan_left, pan_right, left, right);
    }
};

// The resonators' outputs of a chunk, sample by sample, for an output pass
// over the chunk after its resonators: the first two side by side, the third.
struct Outputs {
    alignas(32) double y01[2 * chunk_max];
    alignas(32) double y2[chunk_max];
};

#if defined(__x86_64__)
// U - A Y with one rounding. For float values A and Y, whose product double
// precision holds exactly, that is the rounded difference of the product.
DROPS_AVX2 inline __m128d fused_minus_product(__m128d u, __m128d a, __m128d y) { return _mm_fnmadd_pd(a, y, u); }
DROPS_AVX2 inline double fused_minus_product(double u, double a, double y) { return __builtin_fma(-a, y, u); }
#endif

#if defined(__SSE2__)
// U - A Y for float values A and Y; FUSED on a CPU with FMA, one operation
// shorter on the resonators' chain, with the same value.
template <bool fused, class T>
DROPS_INLINE T minus_product(T u, T a, T y) {
#if defined(__x86_64__)
    if constexpr (fused) return fused_minus_product(u, a, y);
#endif
    if constexpr (std::is_same_v<T, double>)
        return u - a * y;
    else
        return _mm_sub_pd(u, _mm_mul_pd(a, y));
}

// The first two resonators as the lanes of one register, each lane doing its
// resonator's operations in their order, for chunks that need no choice of
// coefficient per sample; the third and the output as in Filters. FUSED: the
// first product of each recurrence fused into its difference.
template <bool fused>
struct PairedFilters {
    __m128d a1, a2, y1, y2;  // lane 0 the first resonator, lane 1 the second
    Resonator r2;
    Output o;
    __m128d wild;  // set where an output left the limit (or is not a number)

    explicit PairedFilters(const Filters &f)
        : a1(_mm_set_pd(f.r1.a1, f.r0.a1)), a2(_mm_set_pd(f.r1.a2, f.r0.a2)), y1(_mm_set_pd(f.r1.y1, f.r0.y1)),
          y2(_mm_set_pd(f.r1.y2, f.r0.y2)), r2(f.r2), o(f.o), wild(_mm_setzero_pd()) {}

    void store(Filters &f) const {
        f.r0 = {_mm_cvtsd_f64(a1), _mm_cvtsd_f64(a2), _mm_cvtsd_f64(y1), _mm_cvtsd_f64(y2)};
        f.r1 = {_mm_cvtsd_f64(_mm_unpackhi_pd(a1, a1)), _mm_cvtsd_f64(_mm_unpackhi_pd(a2, a2)),
                _mm_cvtsd_f64(_mm_unpackhi_pd(y1, y1)), _mm_cvtsd_f64(_mm_unpackhi_pd(y2, y2))};
        f.r2 = r2;
        f.o = o;
    }

    // The resonators of sample t: the first two's outputs, and the third's in OUT2.
    template <Sweeping sweeping>
    DROPS_INLINE __m128d ticks(const Chunk &c, int t, int &k, double &out2) {
        static_assert(sweeping != Sweeping::some);
        if constexpr (sweeping == Sweeping::all) {
            a1 = _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(c.a1 + k))));
            r2.a1 = c.a1[k + 2];
            k += 3;
        }
        const __m128d out =
            as_float2(_mm_sub_pd(minus_product<fused>(_mm_load_pd(c.u + 4 * t), a1, y1), _mm_mul_pd(a2, y2)));
        y2 = y1;
        y1 = out;
        out2 = as_float(minus_product<fused>(c.u[4 * t + 2], r2.a1, r2.y1) - r2.a2 * r2.y2);
        r2.y2 = r2.y1;
        r2.y1 = out2;
        return out;
    }
    // The resonators of sample t, their outputs kept in Y for an output pass.
    template <Sweeping sweeping>
    DROPS_INLINE void ticks(const Chunk &c, int t, int &k, Outputs &y) {
        _mm_store_pd(y.y01 + 2 * t, ticks<sweeping>(c, t, k, y.y2[t]));
    }

    template <Sweeping sweeping>
    DROPS_INLINE void sample(const Chunk &c, int t, int &k, float *left, float *right) {
        double out2;
        const __m128d out = ticks<sweeping>(c, t, k, out2);
        o.write_sum(_mm_cvtsd_f64(_mm_add_sd(out, _mm_unpackhi_pd(out, out))), out2, c.pan_left[t],
                    c.pan_right[t], left, right);
        const __m128d magnitude = _mm_castsi128_pd(_mm_set1_epi64x(INT64_C(0x7fffffffffffffff)));
        const __m128d limit = _mm_set1_pd(drops_blowup_limit);
        wild = _mm_or_pd(wild, _mm_cmpnle_pd(_mm_and_pd(out, magnitude), limit));
        wild = _mm_or_pd(wild, _mm_cmpnle_sd(_mm_and_pd(_mm_set_sd(out2), magnitude), limit));
    }

    // Sample t: its resonators' outputs into Y where an output pass follows,
    // else its output at once.
    template <Sweeping sweeping, bool output_pass>
    DROPS_INLINE void step(const Chunk &c, int t, int &k, Outputs &y, float *left, float *right) {
        if constexpr (output_pass)
            ticks<sweeping>(c, t, k, y);
        else
            sample<sweeping>(c, t, k, left + t, right + t);
    }
};
#endif

#if defined(__x86_64__)
// The output of the n samples of chunk c from their resonators' outputs Y;
// returns whether one of those left the limit. Each sample's output is the
// rounded sum two samples back minus the sum now, so four samples need no
// more than the sums of the two before them.
DROPS_AVX2 bool Drive4::outputs(const Chunk &c, const Outputs &y, int n, Output &o, float *left, float *right) {
    const __m256d magnitude = _mm256_castsi256_pd(_mm256_set1_epi64x(INT64_C(0x7fffffffffffffff)));
    const __m256d limit = _mm256_set1_pd(drops_blowup_limit);
    __m256d wild = _mm256_setzero_pd();
    // The rounded sums of the two samples before, in the upper lanes.
    __m256d before = _mm256_setr_pd(0.0, 0.0, o.h1, o.h0);
    int t = 0;
    for (; t + 4 <= n; t += 4) {
        const __m256d a = _mm256_load_pd(y.y01 + 2 * t), b = _mm256_load_pd(y.y01 + 2 * t + 4);
        const __m256d y2 = _mm256_load_pd(y.y2 + t);
        wild = _mm256_or_pd(wild, _mm256_cmp_pd(_mm256_and_pd(a, magnitude), limit, _CMP_NLE_UQ));
        wild = _mm256_or_pd(wild, _mm256_cmp_pd(_mm256_and_pd(b, magnitude), limit, _CMP_NLE_UQ));
        wild = _mm256_or_pd(wild, _mm256_cmp_pd(_mm256_and_pd(y2, magnitude), limit, _CMP_NLE_UQ));
        // The first two outputs' sums come in the order t, t + 2, t + 1, t + 3.
        const __m256d y01 =
            _mm256_permute4x64_pd(_mm256_add_pd(_mm256_unpacklo_pd(a, b), _mm256_unpackhi_pd(a, b)), 0xd8);
        const __m256d x = _mm256_mul_pd(_mm256_set1_pd(4.0), _mm256_add_pd(y01, y2));
        const __m256d h = as_float4(x);
        const __m256d s = _mm256_sub_pd(_mm256_permute2f128_pd(before, h, 0x21), x);
        _mm_storeu_ps(left + t, _mm256_cvtpd_ps(_mm256_mul_pd(s, _mm256_load_pd(c.pan_left + t))));
        _mm_storeu_ps(right + t, _mm256_cvtpd_ps(_mm256_mul_pd(s, _mm256_load_pd(c.pan_right + t))));
        before = h;
    }
    if (t > 0) {
        alignas(32) double h[4];
        _mm256_store_pd(h, before);
        o.h2 = h[1];
        o.h1 = h[2];
        o.h0 = h[3];
    }
    bool wild_tail = false;
    for (; t < n; ++t) {
        const double y0 = y.y01[2 * t], y1 = y.y01[2 * t + 1], y2 = y.y2[t];
        wild_tail |= !(std::fabs(y0) <= drops_blowup_limit) | !(std::fabs(y1) <= drops_blowup_limit) |
                     !(std::fabs(y2) <= drops_blowup_limit);
        o.write(y0, y1, y2, c.pan_left[t], c.pan_right[t], left + t, right + t);
    }
    return wild_tail || _mm256_movemask_pd(wild) != 0;
}
#endif

// The resonators and the output of chunk c (n samples), and with them the
// generator pass of the chunk after it (next_n samples, at most n): neither
// waits for the other, so the processor can interleave them. A resonator
// blows up only under dense drops with constant retuning, so the loop leaves
// the restart test out of the resonators' chain and looks at the outputs
// afterwards; a chunk where one left the limit runs again from its start with
// the test at every sample.
template <Sweeping sweeping, class D>
DROPS_INLINE void resonate(const Chunk &c, int n, Filters &f, float *left, float *right, D &d,
                           const DriveControls &dk, Chunk &next, int next_n) {
    const Filters start = f;
    bool wild = false;
    int k = 0, steps = 0, t = 0;
#if defined(__SSE2__)
    if constexpr (sweeping != Sweeping::some) {
        PairedFilters<D::fused> p(f);
        [[maybe_unused]] Outputs y;
        for (; t < next_n; ++t) {
            d.sample(dk, next, t, steps);
            p.template step<sweeping, D::output_pass>(c, t, k, y, left, right);
        }
        for (; t < n; ++t) p.template step<sweeping, D::output_pass>(c, t, k, y, left, right);
        p.store(f);
        if constexpr (D::output_pass)
            wild = D::outputs(c, y, n, f.o, left, right);
        else
            wild = _mm_movemask_pd(p.wild) != 0;
    } else
#endif
    {
        for (; t < next_n; ++t) {
            d.sample(dk, next, t, steps);
            wild |= f.sample<sweeping>(c, t, k, left + t, right + t);
        }
        for (; t < n; ++t) wild |= f.sample<sweeping>(c, t, k, left + t, right + t);
    }
    next.steps = steps;
    if (wild) [[unlikely]] {
        f = start;
        k = 0;
        for (t = 0; t < n; ++t) f.sample_or_restart(c, t, k, left + t, right + t);
    }
}

Resonator load_resonator(const DropResonator &r) { return {r.a1, r.a2, r.y1, r.y2}; }
void store_resonator(DropResonator &s, const Resonator &r) {
    s.a1 = static_cast<float>(r.a1);
    s.y1 = s.value = static_cast<float>(r.y1);
    s.y2 = static_cast<float>(r.y2);
}
Filters load_filters(const DropModel &m) {
    return {load_resonator(m.resonators[0]), load_resonator(m.resonators[1]), load_resonator(m.resonators[2]),
            {m.sum_history[0], m.sum_history[1], m.sum_history[2]}};
}
void store_filters(DropModel &m, const Filters &f) {
    store_resonator(m.resonators[0], f.r0);
    store_resonator(m.resonators[1], f.r1);
    store_resonator(m.resonators[2], f.r2);
    m.sum_history[0] = static_cast<float>(f.o.h0);
    m.sum_history[1] = static_cast<float>(f.o.h1);
    m.sum_history[2] = static_cast<float>(f.o.h2);
}

// The state lives in named locals for the block (arrays of them would stay in
// memory) and goes back into the model once, at the end. D is the drive.
template <class D>
DROPS_INLINE void chunks(DropModel &m, float *left, float *right, int32_t n) {
    const A1CosSweep a1s = a1cos_sweep_current();
    const DriveControls dk(m);
    D d = D::load(m);
    Filters f = load_filters(m);

    // Two chunks: the one being resonated and the one being drawn.
    Chunk chunks[2];
    int len = static_cast<int>(n < chunk_max ? n : chunk_max);
    {
        int steps = 0;
        for (int t = 0; t < len; ++t) d.sample(dk, chunks[0], t, steps);
        chunks[0].steps = steps;
    }
    for (int32_t done = 0, i = 0; done < n; ++i) {
        Chunk &c = chunks[i & 1], &next = chunks[(i + 1) & 1];
        coefficients(c, len, a1s, m.sample_rate, m.a1_ratio, f.r0, f.r1, f.r2);
        const int32_t rest = n - done - len;
        const int next_len = static_cast<int>(rest < chunk_max ? rest : chunk_max);
        // Dense drops keep every resonator sweeping; a decayed tail, none.
        if (c.steps == 3 * len)
            resonate<Sweeping::all>(c, len, f, left + done, right + done, d, dk, next, next_len);
        else if (c.steps == 0)
            resonate<Sweeping::none>(c, len, f, left + done, right + done, d, dk, next, next_len);
        else
            resonate<Sweeping::some>(c, len, f, left + done, right + done, d, dk, next, next_len);
        done += len;
        len = next_len;
    }

    d.store(m);
    store_filters(m, f);
}

#if defined(__x86_64__)
// The chunks with the drive on 256-bit registers, for a CPU with AVX2 and
// FMA; flattened, so that the drive's steps, compiled for those, come inline.
[[gnu::flatten]] DROPS_NOINLINE DROPS_AVX2 void chunks_avx2(DropModel &m, float *left, float *right, int32_t n) {
    chunks<Drive4>(m, left, right, n);
}

// The AVX2 drive goes with the coefficient paths that need AVX2 and FMA, so
// that the tests, which run every coefficient path the CPU has, run it too.
bool avx2_drive() {
    const A1CosPath path = a1cos_path();
    return path == A1CosPath::avx2_fma || path == A1CosPath::avx512;
}
#endif

inline bool positive_zero(double x) { return x == 0.0 && !std::signbit(x); }

// Whether the drive is at rest: the level and every gain +0, which their
// decays keep there. Until the next drop, each sample's inputs are then
// zeros with the sign of its noise draw and no resonator sweeps, as in the
// tail of a rain under flush-to-zero.
bool drive_at_rest(const DropModel &m) {
    return positive_zero(m.drop_level) && positive_zero(m.drop_gain[0]) && positive_zero(m.drop_gain[1]) &&
           positive_zero(m.drop_gain[2]) && positive_zero(0.0 * m.level_decay) &&
           positive_zero(0.0 * m.gain_decay);
}

// The samples of a block from a drive at rest up to the first drop, the
// resonators and the output as in the chunks; the drive's fields stay as
// they are. Returns how many samples it wrote.
DROPS_NOINLINE int32_t render_at_rest(DropModel &m, float *left, float *right, int32_t n) {
    constexpr Rand15Jump j1 = rand15_jump(1), j2 = rand15_jump(2);
    const int64_t drop_states = drops_drop_states(m.count, m.drop_scale);
    const double pan_left = m.pan_left, pan_right = m.pan_right;
    uint32_t rng = rand15_state;
    Filters f = load_filters(m);
    int k = 0;
    int32_t t = 0;
    for (; t < n && !drops_drop_test(j1(rng), drop_states); ++t) {
        rng = j2(rng);
        // The noise times the level and a gain, both +0.
        const double zero = drops_noise_of(rand15_value(rng)) * 0.0;
        const double u[3] = {zero, zero, zero};
        constexpr bool still[3] = {};
        f.sample_or_restart(u, still, nullptr, k, pan_left, pan_right, left + t, right + t);
    }
    rand15_state = rng;
    store_filters(m, f);
    return t;
}

}  // namespace

DROPS_NOINLINE void drops_render_chunks(DropModel &m, float *left, float *right, int32_t n) {
    if (n <= 0) return;
    if (drive_at_rest(m)) {
        const int32_t done = render_at_rest(m, left, right, n);
        if (done == n) return;
        left += done;
        right += done;
        n -= done;
    }
#if defined(__x86_64__)
    if (avx2_drive()) {
        chunks_avx2(m, left, right, n);
        return;
    }
#endif
    chunks<Drive>(m, left, right, n);
}

DROPS_FLATTEN void drops_render(DropModel &m, double count_value, float frequency_value, float spacing_value,
                                float spread_value, float *left, float *right, int32_t n) {
    // Controls that hold their values, as they mostly do, change nothing:
    // at a vector length of one, comparing them here saves a call.
    if (!(count_value == m.last_count && frequency_value == m.last_frequency && spacing_value == m.last_spacing &&
          spread_value == m.last_spread))
        drops_apply_controls(m, count_value, frequency_value, spacing_value, spread_value);
    if (n < drops_chunked_from)
        drops_ticks(m, left, right, n);
    else
        drops_render_chunks(m, left, right, n);
}
