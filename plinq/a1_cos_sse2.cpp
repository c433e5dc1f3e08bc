// a1cos_block, two lanes at a time: SSE2, which every x86-64 CPU has.
#include "a1_cos_paths.h"

#if A1COS_SSE2_PATH
#include <emmintrin.h>

namespace a1cos {
namespace {

// Two coefficients of the angles x into a1; returns the lanes (bit 0, bit 1)
// that passed the rounding test.
inline int step(__m128d x, float *a1) {
    const __m128d in_range = _mm_cmple_pd(_mm_andnot_pd(_mm_set1_pd(-0.0), x), _mm_set1_pd(max_arg));
    const __m128d t = _mm_add_pd(_mm_mul_pd(x, _mm_set1_pd(inv_pi)), _mm_set1_pd(round_shift));
    const __m128d m = _mm_sub_pd(t, _mm_set1_pd(round_shift));
    const __m128d r =
        _mm_sub_pd(_mm_sub_pd(x, _mm_mul_pd(m, _mm_set1_pd(pi_hi))), _mm_mul_pd(m, _mm_set1_pd(pi_lo)));
    const __m128d z = _mm_mul_pd(r, r);
    const __m128d z2 = _mm_mul_pd(z, z);
    const __m128d z4 = _mm_mul_pd(z2, z2);
    const __m128d p01 = _mm_add_pd(_mm_set1_pd(q[0]), _mm_mul_pd(_mm_set1_pd(q[1]), z));
    const __m128d p23 = _mm_add_pd(_mm_set1_pd(q[2]), _mm_mul_pd(_mm_set1_pd(q[3]), z));
    const __m128d p45 = _mm_add_pd(_mm_set1_pd(q[4]), _mm_mul_pd(_mm_set1_pd(q[5]), z));
    const __m128d p67 = _mm_add_pd(_mm_set1_pd(q[6]), _mm_mul_pd(_mm_set1_pd(q[7]), z));
    const __m128d p =
        _mm_add_pd(_mm_add_pd(p01, _mm_mul_pd(p23, z2)), _mm_mul_pd(_mm_add_pd(p45, _mm_mul_pd(p67, z2)), z4));
    __m128d c = _mm_add_pd(_mm_set1_pd(1.0), _mm_mul_pd(z, p));
    // The parity of m is the lowest bit of t (the shift is even): the sign of cos.
    c = _mm_xor_pd(c, _mm_castsi128_pd(_mm_slli_epi64(_mm_castpd_si128(t), 63)));
    const __m128d d = _mm_mul_pd(c, _mm_set1_pd(scale));
    const __m128 lo = _mm_cvtpd_ps(_mm_sub_pd(d, _mm_set1_pd(guard)));
    const __m128 hi = _mm_cvtpd_ps(_mm_add_pd(d, _mm_set1_pd(guard)));
    _mm_storel_pi(reinterpret_cast<__m64 *>(a1), lo);
    return _mm_movemask_ps(_mm_cmpeq_ps(lo, hi)) & _mm_movemask_pd(in_range);
}

// From angles, or (Sweep) from frequencies at a rate.
template <bool Sweep>
int run(const double *in, double rate, float *a1, int n) {
    int fallbacks = 0;
    for (int i = 0; i < n; i += 2) {
        const bool pair = i + 2 <= n;
        __m128d x = pair ? _mm_loadu_pd(in + i) : _mm_load_sd(in + i);  // the last one alone
        if constexpr (Sweep) x = _mm_div_pd(_mm_mul_pd(_mm_set1_pd(two_pi), x), _mm_set1_pd(rate));
        alignas(16) double angle[2];
        _mm_store_pd(angle, x);
        float out[2];
        const int ok = step(x, out);
        const int lanes = pair ? 2 : 1;
        for (int k = 0; k < lanes; ++k) {
            if (!(ok >> k & 1)) [[unlikely]] {
                out[k] = from_libm(angle[k]);
                ++fallbacks;
            }
            a1[i + k] = out[k];
        }
    }
    return fallbacks;
}

}  // namespace

int block_sse2(const double *angle, float *a1, int n) { return run<false>(angle, 0.0, a1, n); }
int sweep_sse2(const double *hz, double rate, float *a1, int n) { return run<true>(hz, rate, a1, n); }

}  // namespace a1cos
#endif
