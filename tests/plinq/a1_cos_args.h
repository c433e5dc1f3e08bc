// Arguments for checking a1cos_block against libm: realistic sweep angles,
// random angles, angles whose coefficient lies next to a float rounding
// midpoint, angles near the zeros of cos, and special values.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <vector>

namespace a1args {

// splitmix64: the same sequence on every platform and standard library.
struct Rng {
    uint64_t s;
    uint64_t next() {
        uint64_t z = (s += 0x9e3779b97f4a7c15u);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
        return z ^ (z >> 31);
    }
    double unit() { return static_cast<double>(next() >> 11) * 0x1p-53; }  // [0, 1)
    int64_t range(int64_t lo, int64_t hi) { return lo + static_cast<int64_t>(next() % static_cast<uint64_t>(hi - lo + 1)); }
    bool coin() { return next() >> 63; }
};

inline constexpr float rates[] = {22050.0f, 44100.0f, 48000.0f, 96000.0f};

// The angle of one sweep step, as the model forms it: from the stored float
// frequency times 1.0001, unrounded, over the float rate.
inline double sweep_angle(float hz, float rate) { return 6.283185307 * (hz * 1.0001) / rate; }

// Sweeps as drops make them: a random start from 0.1 Hz to 30 kHz (either
// sign), then ~4600 steps of x 1.0001 with the frequency stored as float.
inline void sweeps(Rng &rng, std::vector<double> &out, std::size_t n) {
    while (out.size() < n) {
        const float rate = rates[rng.next() % 4];
        float hz = static_cast<float>(0.1 * std::pow(3e5, rng.unit()) * (rng.coin() ? -1 : 1));
        for (int k = 0; k < 4600 && out.size() < n; ++k) {
            out.push_back(sweep_angle(hz, rate));
            hz = static_cast<float>(hz * 1.0001);
        }
    }
}

// Uniform on [-65536, 65536], and log-uniform magnitudes from 1e-300 to 1e6
// (beyond the range of the fast paths too), either sign.
inline void random_angles(Rng &rng, std::vector<double> &out, std::size_t n) {
    while (out.size() < n) {
        out.push_back((2 * rng.unit() - 1) * 65536.0);
        out.push_back(std::pow(10.0, -300 + 306 * rng.unit()) * (rng.coin() ? -1 : 1));
    }
    out.resize(n);
}

// For a random float value v of a1 and the midpoint M between v and its
// neighbour, the angles nearest acos(-M / 1.997) (plus a whole number of
// turns, none for half of them), and two doubles either side: libm's product
// there lies next to M, where a coefficient a few units off would round the
// other way.
inline void midpoints(Rng &rng, std::vector<double> &out, std::size_t n) {
    while (out.size() < n) {
        const float v = static_cast<float>(-1.997 * (2 * rng.unit() - 1));
        const float w = std::nextafter(v, rng.coin() ? 2.0f : -2.0f);
        const double mid = (static_cast<double>(v) + w) / 2;  // exact
        const double c = -mid / 1.997;
        if (!(std::fabs(c) < 1)) continue;
        const int64_t turns = rng.coin() ? 0 : rng.range(-10000, 10000);
        double x = std::acos(c) + static_cast<double>(turns) * (2 * std::numbers::pi);
        if (rng.coin()) x = -x;
        double lo = x, hi = x;
        out.push_back(x);
        for (int k = 0; k < 2; ++k) {
            lo = std::nextafter(lo, -1e300);
            hi = std::nextafter(hi, 1e300);
            out.push_back(lo);
            out.push_back(hi);
        }
    }
    out.resize(n);
}

// Within a few thousand units of the zeros (k + 1/2) pi, |k| up to 20000:
// tiny coefficients, where float steps are finest.
inline void near_zeros(Rng &rng, std::vector<double> &out, std::size_t n) {
    while (out.size() < n) {
        const double zero = (static_cast<double>(rng.range(-20000, 20000)) + 0.5) * std::numbers::pi;
        out.push_back(zero + std::ldexp(2 * rng.unit() - 1, -40 + static_cast<int>(rng.range(0, 30))));
    }
}

inline std::vector<double> specials() {
    constexpr double inf = std::numeric_limits<double>::infinity();
    constexpr double big = std::numeric_limits<double>::max();
    std::vector<double> v = {0.0,
                             -0.0,
                             std::numeric_limits<double>::quiet_NaN(),
                             -std::numeric_limits<double>::quiet_NaN(),
                             inf,
                             -inf,
                             big,
                             -big,
                             std::numeric_limits<double>::denorm_min(),
                             -std::numeric_limits<double>::denorm_min(),
                             std::numeric_limits<double>::min(),
                             1e-300,
                             65536.0,
                             -65536.0,
                             std::nextafter(65536.0, 1e9),
                             std::nextafter(-65536.0, -1e9),
                             std::numbers::pi,
                             std::numbers::pi / 2,
                             -std::numbers::pi / 2,
                             1e6,
                             1e20,
                             -1e300};
    return v;
}

}  // namespace a1args
