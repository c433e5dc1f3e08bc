// a1cos_block, two lanes at a time: SSE2, which every x86-64 CPU has.
#include "a1_cos_paths.h"
#include "a1_cos_pair.h"

#if A1COS_SSE2_PATH
#include <emmintrin.h>

namespace a1cos {
namespace {

// Two coefficients of the angles x into a1; returns the lanes (bit 0, bit 1)
// that passed the rounding test.
inline int step(__m128d x, float *a1) {
    __m128 lo;
    const int ok = pair(x, lo);
    _mm_storel_pi(reinterpret_cast<__m64 *>(a1), lo);
    return ok;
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
