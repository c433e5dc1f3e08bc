// The resonator coefficient of one or two angles, inline, for the tick that
// needs them within the sample: two angles as the lanes of one SSE2
// register, with the rounding test of a1cos_block per lane, and libm's
// coefficient (with its rule for an angle that is not a number) where the
// test fails. Where SSE2 is not built, libm's coefficient alone.
#pragma once

#include "a1_cos_paths.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace a1cos {

#if defined(__SSE2__)
// The constants of the method, each in both lanes. Defined out of line, so
// that the compiler takes each straight from memory as an operand rather than
// building it from one lane in a register.
struct alignas(16) PairConstants {
    double max_arg[2], inv_pi[2], round_shift[2], pi_hi[2], pi_lo[2], q[8][2], scale[2], guard[2], one[2], no_reduction[2];
};
extern const PairConstants pair_constants;

inline __m128d pair_constant(const double (&v)[2]) { return _mm_load_pd(v); }

// The coefficients, from r = x - m pi and the sign of (-1)^m, with the
// rounding test; see pair.
inline int pair_from_reduced(__m128d r, __m128d sign, __m128 &a1) {
    const PairConstants &k = pair_constants;
    const auto c = pair_constant;
    const __m128d z = _mm_mul_pd(r, r);
    const __m128d z2 = _mm_mul_pd(z, z);
    const __m128d z4 = _mm_mul_pd(z2, z2);
    const __m128d p01 = _mm_add_pd(c(k.q[0]), _mm_mul_pd(c(k.q[1]), z));
    const __m128d p23 = _mm_add_pd(c(k.q[2]), _mm_mul_pd(c(k.q[3]), z));
    const __m128d p45 = _mm_add_pd(c(k.q[4]), _mm_mul_pd(c(k.q[5]), z));
    const __m128d p67 = _mm_add_pd(c(k.q[6]), _mm_mul_pd(c(k.q[7]), z));
    const __m128d p =
        _mm_add_pd(_mm_add_pd(p01, _mm_mul_pd(p23, z2)), _mm_mul_pd(_mm_add_pd(p45, _mm_mul_pd(p67, z2)), z4));
    const __m128d cos = _mm_xor_pd(_mm_add_pd(c(k.one), _mm_mul_pd(z, p)), sign);
    const __m128d d = _mm_mul_pd(cos, c(k.scale));
    a1 = _mm_cvtpd_ps(_mm_sub_pd(d, c(k.guard)));
    const __m128 hi = _mm_cvtpd_ps(_mm_add_pd(d, c(k.guard)));
    return _mm_movemask_ps(_mm_cmpeq_ps(a1, hi)) & 3;
}

// The coefficients of the angles in x's two lanes; returns the lanes (bit 0,
// bit 1) that passed the rounding test, whose coefficients are then in the
// low two lanes of a1.
//
// Where both angles lie within 1.5 of 0, as the angles of audible sweeps do,
// m is 0: x / pi rounds to 0, t is the shift itself, whose lowest bit is 0,
// and r = (x - 0) - 0 is x. The reduction is then left out, which shortens
// the chain by six operations and gives the same bits.
inline int pair(__m128d x, __m128 &a1) {
    const PairConstants &k = pair_constants;
    const auto c = pair_constant;
    const __m128d magnitude = _mm_andnot_pd(_mm_set1_pd(-0.0), x);
    __m128d r = x, sign = _mm_setzero_pd();
    int in_range = 3;
    if (_mm_movemask_pd(_mm_cmplt_pd(magnitude, c(k.no_reduction))) != 3) {
        in_range = _mm_movemask_pd(_mm_cmple_pd(magnitude, c(k.max_arg)));
        const __m128d t = _mm_add_pd(_mm_mul_pd(x, c(k.inv_pi)), c(k.round_shift));
        const __m128d m = _mm_sub_pd(t, c(k.round_shift));
        r = _mm_sub_pd(_mm_sub_pd(x, _mm_mul_pd(m, c(k.pi_hi))), _mm_mul_pd(m, c(k.pi_lo)));
        // The parity of m is the lowest bit of t (the shift is even): the sign of cos.
        sign = _mm_castsi128_pd(_mm_slli_epi64(_mm_castpd_si128(t), 63));
    }
    return pair_from_reduced(r, sign, a1) & in_range;
}
#endif

}  // namespace a1cos
