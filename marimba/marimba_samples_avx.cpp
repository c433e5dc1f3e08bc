// The AVX path: this file alone is compiled for AVX (not AVX2, not FMA: the
// project's float flags forbid contraction anyway), and it runs only where
// the CPU reports AVX.
#include "marimba_paths.h"

#if MARIMBA_X86_PATHS
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx"))), apply_to = function)
#else
#pragma GCC target("avx")
#endif

#define MARIMBA_LANES_AVX 1
#include "marimba_lanes.h"

void marimba_render_samples_avx(MarimbaVoice &v, float *out, int32_t n) { lanes_render_samples(v, out, n); }

#if defined(__clang__)
#pragma clang attribute pop
#endif
#endif
