// a1cos_block, eight lanes at a time: AVX-512F, compiled for these functions
// alone and taken only where the CPU has it. Each lane takes the operations of
// the AVX2 and FMA path, so the two give the same values.
#if defined(__x86_64__)
// GCC 12 takes the undefined vectors that its own AVX-512 headers pass to
// the builtins for uninitialised values.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>

#include <cstddef>

#include "a1_cos_paths.h"

#define A1COS_AVX512 __attribute__((target("avx512f")))

namespace a1cos {
namespace {

// Eight coefficients of the angles x into a1; returns the lanes (bits 0 to 7)
// that passed the rounding test.
A1COS_AVX512 inline int step(__m512d x, float *a1) {
    const __mmask8 in_range = _mm512_cmp_pd_mask(_mm512_abs_pd(x), _mm512_set1_pd(max_arg), _CMP_LE_OQ);
    const __m512d t = _mm512_fmadd_pd(x, _mm512_set1_pd(inv_pi), _mm512_set1_pd(round_shift));
    const __m512d m = _mm512_sub_pd(t, _mm512_set1_pd(round_shift));
    // x - m pi_hi is exact; the second step rounds once.
    const __m512d r = _mm512_fnmadd_pd(m, _mm512_set1_pd(pi_lo), _mm512_fnmadd_pd(m, _mm512_set1_pd(pi_hi), x));
    const __m512d z = _mm512_mul_pd(r, r);
    const __m512d z2 = _mm512_mul_pd(z, z);
    const __m512d z4 = _mm512_mul_pd(z2, z2);
    const __m512d p01 = _mm512_fmadd_pd(_mm512_set1_pd(q[1]), z, _mm512_set1_pd(q[0]));
    const __m512d p23 = _mm512_fmadd_pd(_mm512_set1_pd(q[3]), z, _mm512_set1_pd(q[2]));
    const __m512d p45 = _mm512_fmadd_pd(_mm512_set1_pd(q[5]), z, _mm512_set1_pd(q[4]));
    const __m512d p67 = _mm512_fmadd_pd(_mm512_set1_pd(q[7]), z, _mm512_set1_pd(q[6]));
    const __m512d p = _mm512_fmadd_pd(_mm512_fmadd_pd(p67, z2, p45), z4, _mm512_fmadd_pd(p23, z2, p01));
    const __m512d c = _mm512_fmadd_pd(z, p, _mm512_set1_pd(1.0));
    // The parity of m is the lowest bit of t (the shift is even): the sign of cos.
    const __m512i sign = _mm512_slli_epi64(_mm512_castpd_si512(t), 63);
    const __m512d d =
        _mm512_mul_pd(_mm512_castsi512_pd(_mm512_xor_si512(_mm512_castpd_si512(c), sign)), _mm512_set1_pd(scale));
    const __m256 lo = _mm512_cvtpd_ps(_mm512_sub_pd(d, _mm512_set1_pd(guard)));
    const __m256 hi = _mm512_cvtpd_ps(_mm512_add_pd(d, _mm512_set1_pd(guard)));
    _mm256_storeu_ps(a1, lo);
    return _mm256_movemask_ps(_mm256_cmp_ps(lo, hi, _CMP_EQ_OQ)) & in_range;
}

// The lanes of x that failed the rounding test (not in OK), from libm into
// a1; returns how many.
A1COS_AVX512 int from_libm_lanes(__m512d x, int ok, float *a1, int lanes) {
    alignas(64) double angle[8];
    _mm512_store_pd(angle, x);
    return a1cos::from_libm_lanes(angle, ok, a1, lanes);
}

// From angles, or (Sweep) from frequencies at a rate.
template <bool Sweep>
A1COS_AVX512 inline __m512d angles(__m512d x, double rate) {
    if constexpr (Sweep) x = _mm512_div_pd(_mm512_mul_pd(_mm512_set1_pd(two_pi), x), _mm512_set1_pd(rate));
    return x;
}

template <bool Sweep>
A1COS_AVX512 int run(const double *in, double rate, float *a1, int n) {
    int fallbacks = 0;
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m512d x = angles<Sweep>(_mm512_loadu_pd(in + i), rate);
        const int ok = step(x, a1 + i);
        if (ok != 255) [[unlikely]]
            fallbacks += from_libm_lanes(x, ok, a1 + i, 8);
    }
    if (i < n) {  // the last one to seven values, padded
        const int lanes = n - i;
        const __m512d x = angles<Sweep>(_mm512_maskz_loadu_pd(static_cast<__mmask8>((1u << lanes) - 1), in + i), rate);
        float out[8];
        const int ok = step(x, out);
        __builtin_memcpy(a1 + i, out, static_cast<std::size_t>(lanes) * sizeof(float));
        fallbacks += from_libm_lanes(x, ok, a1 + i, lanes);
    }
    return fallbacks;
}

}  // namespace

A1COS_AVX512 int block_avx512(const double *angle, float *a1, int n) { return run<false>(angle, 0.0, a1, n); }
A1COS_AVX512 int sweep_avx512(const double *hz, double rate, float *a1, int n) { return run<true>(hz, rate, a1, n); }

}  // namespace a1cos
#endif
