// The FMA path: the AVX path with the products of two float values fused
// with the sums they join (exact products, so the same roundings); this file
// alone is compiled for AVX and FMA, and it runs only where the CPU reports
// both.
#include "marimba_paths.h"

#if MARIMBA_X86_PATHS
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx,fma"))), apply_to = function)
#else
#pragma GCC target("avx,fma")
#endif

#define MARIMBA_LANES_AVX 1
#define MARIMBA_LANES_FMA 1
#include "marimba_lanes.h"

void marimba_render_samples_fma(MarimbaVoice &v, float *out, int32_t n) { lanes_render_samples(v, out, n); }

#if defined(__clang__)
#pragma clang attribute pop
#endif
#endif
