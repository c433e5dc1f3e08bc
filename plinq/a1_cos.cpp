// a1cos_block: the portable path and the choice of path at run time.
#include "a1_cos.h"

#include <cstdint>
#include <cstring>

#include "a1_cos_paths.h"

namespace a1cos {
namespace {

// The bits of a double and back (std::bit_cast, where the web build's
// library lacks it).
inline uint64_t bits_of(double x) {
    uint64_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}
inline double from_bits(uint64_t b) {
    double x;
    std::memcpy(&x, &b, sizeof x);
    return x;
}

// One coefficient; counts a value taken from libm.
inline float one(double x, int &fallbacks) {
    if (!(std::fabs(x) <= max_arg)) {  // also NaN
        ++fallbacks;
        return from_libm(x);
    }
    const double t = x * inv_pi + round_shift;
    const double m = t - round_shift;
    const double r = (x - m * pi_hi) - m * pi_lo;
    const double z = r * r;
    // Estrin's scheme: a shorter chain than Horner's.
    const double z2 = z * z;
    const double z4 = z2 * z2;
    const double p01 = q[0] + q[1] * z, p23 = q[2] + q[3] * z;
    const double p45 = q[4] + q[5] * z, p67 = q[6] + q[7] * z;
    const double p = (p01 + p23 * z2) + (p45 + p67 * z2) * z4;
    // cos(r + m pi) = (-1)^m cos r; the parity of m is the lowest bit of t
    // (the shift is even).
    const uint64_t sign = bits_of(t) << 63;
    const double c = from_bits(bits_of(1.0 + z * p) ^ sign);
    const double d = scale * c;
    const float lo = static_cast<float>(d - guard);
    const float hi = static_cast<float>(d + guard);
    if (lo == hi) return lo;
    ++fallbacks;
    return from_libm(x);
}

}  // namespace

int block_portable(const double *angle, float *a1, int n) {
    int fallbacks = 0;
    for (int i = 0; i < n; ++i) a1[i] = one(angle[i], fallbacks);
    return fallbacks;
}

int sweep_portable(const double *hz, double rate, float *a1, int n) {
    int fallbacks = 0;
    for (int i = 0; i < n; ++i) a1[i] = one(two_pi * hz[i] / rate, fallbacks);
    return fallbacks;
}

}  // namespace a1cos

namespace {

// Whether the CPU runs the AVX2 and FMA path, and the AVX-512 one (which
// the compiler may also give AVX2 and FMA instructions).
struct Features {
    bool avx2_fma, avx512;
};

Features detect() {
#if defined(__x86_64__)
    __builtin_cpu_init();  // may run before the runtime's own constructors
    const bool avx2_fma = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    return {avx2_fma, avx2_fma && __builtin_cpu_supports("avx512f")};
#else
    return {false, false};
#endif
}

// Found once, when the library loads. Until then (another library's
// constructor calling in early) they read as zero: the portable path, which
// gives the same values.
const Features cpu = detect();
#if defined(__x86_64__)
const A1CosPath best = cpu.avx512 ? A1CosPath::avx512 : cpu.avx2_fma ? A1CosPath::avx2_fma : A1CosPath::sse2;
#elif A1COS_SSE2_PATH
const A1CosPath best = A1CosPath::sse2;
#else
const A1CosPath best = A1CosPath::portable;
#endif

// Written only by tests, before they render: -1 lets the CPU decide.
int forced_path = -1;

A1CosSweep sweep_of(A1CosPath path);

// The sweep entry of the path in use, looked up once here and on each change
// of path rather than at every block. It starts on the portable path (a
// constant, so a caller before the choice below still finds a valid entry).
A1CosSweep current_sweep = a1cos::sweep_portable;
[[maybe_unused]] const bool sweep_chosen = (current_sweep = sweep_of(best), true);

}  // namespace

const char *a1cos_path_name(A1CosPath path) {
    switch (path) {
        case A1CosPath::portable: return "portable";
        case A1CosPath::sse2: return "sse2";
        case A1CosPath::avx2_fma: return "avx2_fma";
        case A1CosPath::avx512: return "avx512";
    }
    return "unknown";
}

bool a1cos_supported(A1CosPath path) {
    switch (path) {
        case A1CosPath::portable: return true;
        case A1CosPath::sse2: return A1COS_SSE2_PATH;  // part of x86-64 itself, and of the SIMD web build
#if defined(__x86_64__)
        case A1CosPath::avx2_fma: return cpu.avx2_fma;
        case A1CosPath::avx512: return cpu.avx512;
#else
        default: return false;
#endif
    }
    return false;
}

A1CosPath a1cos_path() { return forced_path >= 0 ? static_cast<A1CosPath>(forced_path) : best; }

void a1cos_force(A1CosPath path) {
    if (!a1cos_supported(path)) return;
    forced_path = static_cast<int>(path);
    current_sweep = sweep_of(path);
}

void a1cos_unforce() {
    forced_path = -1;
    current_sweep = sweep_of(best);
}

// An unsupported path takes the portable one.
A1CosBlock a1cos_block_fn(A1CosPath path) {
#if A1COS_SSE2_PATH
    if (path == A1CosPath::sse2) return a1cos::block_sse2;
#endif
#if defined(__x86_64__)
    if (path == A1CosPath::avx2_fma && a1cos_supported(path)) return a1cos::block_avx2_fma;
    if (path == A1CosPath::avx512 && a1cos_supported(path)) return a1cos::block_avx512;
#endif
    (void)path;
    return a1cos::block_portable;
}

namespace {
A1CosSweep sweep_of(A1CosPath path) {
#if A1COS_SSE2_PATH
    if (path == A1CosPath::sse2) return a1cos::sweep_sse2;
#endif
#if defined(__x86_64__)
    if (path == A1CosPath::avx2_fma && a1cos_supported(path)) return a1cos::sweep_avx2_fma;
    if (path == A1CosPath::avx512 && a1cos_supported(path)) return a1cos::sweep_avx512;
#endif
    (void)path;
    return a1cos::sweep_portable;
}
}  // namespace

A1CosSweep a1cos_sweep_fn(A1CosPath path) { return sweep_of(path); }

A1CosSweep a1cos_sweep_current() { return current_sweep; }

int a1cos_block_on(A1CosPath path, const double *angle, float *a1, int n) {
    return a1cos_block_fn(path)(angle, a1, n);
}

int a1cos_sweep_block_on(A1CosPath path, const double *hz, double rate, float *a1, int n) {
    return a1cos_sweep_fn(path)(hz, rate, a1, n);
}

int a1cos_block(const double *angle, float *a1, int n) { return a1cos_block_on(a1cos_path(), angle, a1, n); }

int a1cos_sweep_block(const double *hz, double rate, float *a1, int n) { return current_sweep(hz, rate, a1, n); }
