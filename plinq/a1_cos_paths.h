// Shared by the paths of a1cos_block: the constants of the method and each
// path's entry. Not for users of a1_cos.h.
#pragma once

#include <cmath>

#include "a1_cos.h"

// The SSE2 path: on x86-64, and in a WebAssembly SIMD build, through the
// compiler's SSE2 headers; there, with no CPU to ask, it is the path.
#if defined(__x86_64__) || (defined(__wasm_simd128__) && defined(__SSE2__))
#define A1COS_SSE2_PATH 1
#else
#define A1COS_SSE2_PATH 0
#endif

namespace a1cos {

// Arguments beyond this go to libm: m * pi_hi stays exact for |m| < 2^15.
inline constexpr double max_arg = 65536.0;
inline constexpr double inv_pi = 0x1.45f306dc9c883p-2;
// 1.5 * 2^52: adding and subtracting it rounds to the nearest integer.
inline constexpr double round_shift = 0x1.8p52;
// pi in two parts: 31 bits, so that m * pi_hi and x - m * pi_hi are exact,
// and the double nearest the rest.
inline constexpr double pi_hi = 0x1.921fb544p+1;
inline constexpr double pi_lo = 0x1.0b4611a626331p-33;
// cos r = 1 + z Q(z), z = r^2: a minimax fit of Q of degree 7 on
// [0, (pi/2)^2], off by at most 0.3 units of 2^-53 with these doubles.
inline constexpr double q[8] = {
    -0x1.ffffffffffffdp-2, 0x1.555555555540ap-5,  -0x1.6c16c16c0b21dp-10, 0x1.a01a0199c928ap-16,
    -0x1.27e4f9915fc0bp-22, 0x1.1eece48a36731p-29, -0x1.9351e1326dac6p-37, 0x1.9f42255996145p-45,
};
inline constexpr double scale = a1cos_scale;
// Half the width of the interval that surely holds libm's double product:
// the cosine here and libm's are each within a few tens of 2^-53, far less.
// A value whose interval straddles a float rounding boundary goes to libm.
inline constexpr double guard = 0x1p-42;

// 2 pi, to the digits the model's sweep uses.
inline constexpr double two_pi = 6.283185307;

inline float from_libm(double angle) { return a1cos_libm(angle); }

// The lanes of ANGLE that failed the rounding test (not in OK), from libm into
// a1; returns how many.
inline int from_libm_lanes(const double *angle, int ok, float *a1, int lanes) {
    int fallbacks = 0;
    for (int k = 0; k < lanes; ++k) {
        if (!(ok >> k & 1)) {
            a1[k] = from_libm(angle[k]);
            ++fallbacks;
        }
    }
    return fallbacks;
}

// Each path has two entries: from angles, and from sweep frequencies.
int block_portable(const double *angle, float *a1, int n);
int sweep_portable(const double *hz, double rate, float *a1, int n);
#if A1COS_SSE2_PATH
int block_sse2(const double *angle, float *a1, int n);
int sweep_sse2(const double *hz, double rate, float *a1, int n);
#endif
#if defined(__x86_64__)
int block_avx2_fma(const double *angle, float *a1, int n);
int sweep_avx2_fma(const double *hz, double rate, float *a1, int n);
int block_avx512(const double *angle, float *a1, int n);
int sweep_avx512(const double *hz, double rate, float *a1, int n);
#endif

}  // namespace a1cos
