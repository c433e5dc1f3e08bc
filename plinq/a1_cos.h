// The resonator coefficient a1 = (float)(-1.997 * cos(angle)) for a block of
// angles, equal bit for bit to what the platform's cos gives, at a fraction of
// its cost: a vectorised double cosine accurate to a few units in the last
// place, a test per value that its float rounding cannot differ from libm's,
// and libm itself for the few values where it could.
#pragma once

#include <cmath>

enum class A1CosPath : int { portable = 0, sse2 = 1, avx2_fma = 2, avx512 = 3 };
inline constexpr int a1cos_path_count = 4;

const char *a1cos_path_name(A1CosPath path);
bool a1cos_supported(A1CosPath path);
// The path a1cos_block takes: the fastest this CPU runs, or the forced one.
A1CosPath a1cos_path();
// Test hook: every later a1cos_block takes PATH, which must be one this CPU
// runs (an unsupported one is ignored). a1cos_unforce gives the choice back.
void a1cos_force(A1CosPath path);
void a1cos_unforce();

// a1[i] = (float)(-1.997 * cos(angle[i])) for i < n, for every double,
// finite or not. Returns how many of the n values were taken from libm.
int a1cos_block(const double *angle, float *a1, int n);
int a1cos_block_on(A1CosPath path, const double *angle, float *a1, int n);

// The same for sweep steps at the frequencies hz[i] (Hz): the angle of each is
// 6.283185307 * hz[i] / rate, formed in that order, as the model forms it.
int a1cos_sweep_block(const double *hz, double rate, float *a1, int n);
int a1cos_sweep_block_on(A1CosPath path, const double *hz, double rate, float *a1, int n);

// The entry of one path, for a caller that chooses once and calls often.
using A1CosBlock = int (*)(const double *angle, float *a1, int n);
using A1CosSweep = int (*)(const double *hz, double rate, float *a1, int n);
A1CosBlock a1cos_block_fn(A1CosPath path);
A1CosSweep a1cos_sweep_fn(A1CosPath path);
// The sweep entry of a1cos_path(), kept up to date by a1cos_force and a1cos_unforce.
A1CosSweep a1cos_sweep_current();

// One value straight from libm: what the fast paths must reproduce, and the
// only place the coefficient's formula is written.
inline constexpr double a1cos_scale = -1.997;
inline float a1cos_libm(double angle) { return static_cast<float>(a1cos_scale * std::cos(angle)); }
inline double a1cos_sweep_angle(double hz, double rate) { return 6.283185307 * hz / rate; }
