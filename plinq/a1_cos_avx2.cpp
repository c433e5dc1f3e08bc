// a1cos_block, four lanes at a time with fused multiply-adds: AVX2 and FMA,
// compiled for these functions alone and taken only where the CPU has both.
#if defined(__x86_64__)
#include <immintrin.h>

#include <cstddef>

#include "a1_cos_paths.h"

#define A1COS_AVX2 __attribute__((target("avx2,fma")))

namespace a1cos {
namespace {

// Four coefficients of the angles x into a1; returns the lanes (bits 0 to 3)
// that passed the rounding test.
A1COS_AVX2 inline int step(__m256d x, float *a1) {
    const __m256d in_range =
        _mm256_cmp_pd(_mm256_andnot_pd(_mm256_set1_pd(-0.0), x), _mm256_set1_pd(max_arg), _CMP_LE_OQ);
    const __m256d t = _mm256_fmadd_pd(x, _mm256_set1_pd(inv_pi), _mm256_set1_pd(round_shift));
    const __m256d m = _mm256_sub_pd(t, _mm256_set1_pd(round_shift));
    // x - m pi_hi is exact; the second step rounds once.
    const __m256d r = _mm256_fnmadd_pd(m, _mm256_set1_pd(pi_lo), _mm256_fnmadd_pd(m, _mm256_set1_pd(pi_hi), x));
    const __m256d z = _mm256_mul_pd(r, r);
    const __m256d z2 = _mm256_mul_pd(z, z);
    const __m256d z4 = _mm256_mul_pd(z2, z2);
    const __m256d p01 = _mm256_fmadd_pd(_mm256_set1_pd(q[1]), z, _mm256_set1_pd(q[0]));
    const __m256d p23 = _mm256_fmadd_pd(_mm256_set1_pd(q[3]), z, _mm256_set1_pd(q[2]));
    const __m256d p45 = _mm256_fmadd_pd(_mm256_set1_pd(q[5]), z, _mm256_set1_pd(q[4]));
    const __m256d p67 = _mm256_fmadd_pd(_mm256_set1_pd(q[7]), z, _mm256_set1_pd(q[6]));
    const __m256d p = _mm256_fmadd_pd(_mm256_fmadd_pd(p67, z2, p45), z4, _mm256_fmadd_pd(p23, z2, p01));
    __m256d c = _mm256_fmadd_pd(z, p, _mm256_set1_pd(1.0));
    // The parity of m is the lowest bit of t (the shift is even): the sign of cos.
    c = _mm256_xor_pd(c, _mm256_castsi256_pd(_mm256_slli_epi64(_mm256_castpd_si256(t), 63)));
    const __m256d d = _mm256_mul_pd(c, _mm256_set1_pd(scale));
    const __m128 lo = _mm256_cvtpd_ps(_mm256_sub_pd(d, _mm256_set1_pd(guard)));
    const __m128 hi = _mm256_cvtpd_ps(_mm256_add_pd(d, _mm256_set1_pd(guard)));
    _mm_storeu_ps(a1, lo);
    return _mm_movemask_ps(_mm_cmpeq_ps(lo, hi)) & _mm256_movemask_pd(in_range);
}

// The lanes of x that failed the rounding test (not in OK), from libm into
// a1; returns how many.
A1COS_AVX2 int from_libm_lanes(__m256d x, int ok, float *a1, int lanes) {
    alignas(32) double angle[4];
    _mm256_store_pd(angle, x);
    return a1cos::from_libm_lanes(angle, ok, a1, lanes);
}

// From angles, or (Sweep) from frequencies at a rate.
template <bool Sweep>
A1COS_AVX2 inline __m256d angles(__m256d x, double rate) {
    if constexpr (Sweep) x = _mm256_div_pd(_mm256_mul_pd(_mm256_set1_pd(two_pi), x), _mm256_set1_pd(rate));
    return x;
}

template <bool Sweep>
A1COS_AVX2 int run(const double *in, double rate, float *a1, int n) {
    int fallbacks = 0;
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m256d x = angles<Sweep>(_mm256_loadu_pd(in + i), rate);
        const int ok = step(x, a1 + i);
        if (ok != 15) [[unlikely]]
            fallbacks += from_libm_lanes(x, ok, a1 + i, 4);
    }
    if (i < n) {  // the last one to three values, padded
        const int lanes = n - i;
        const __m256i mask = _mm256_cmpgt_epi64(_mm256_set1_epi64x(lanes), _mm256_setr_epi64x(0, 1, 2, 3));
        const __m256d x = angles<Sweep>(_mm256_maskload_pd(in + i, mask), rate);
        float out[4];
        const int ok = step(x, out);
        __builtin_memcpy(a1 + i, out, static_cast<std::size_t>(lanes) * sizeof(float));
        fallbacks += from_libm_lanes(x, ok, a1 + i, lanes);
    }
    return fallbacks;
}

}  // namespace

A1COS_AVX2 int block_avx2_fma(const double *angle, float *a1, int n) { return run<false>(angle, 0.0, a1, n); }
A1COS_AVX2 int sweep_avx2_fma(const double *hz, double rate, float *a1, int n) { return run<true>(hz, rate, a1, n); }

}  // namespace a1cos
#endif
