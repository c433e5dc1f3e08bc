// The bank's AVX path: this file alone is compiled for AVX (not FMA: the
// project's float flags forbid contraction anyway), and it runs only where
// the CPU reports AVX.
#include "marimba_paths.h"

#if MARIMBA_X86_PATHS
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx"))), apply_to = function)
#else
#pragma GCC target("avx")
#endif

#define MARIMBA_BANK_AVX 1
#include "marimba_bank_lanes.h"

void marimba_bank_lanes_avx(MarimbaVoice *const *voices, float *const *out, int count, int32_t n) {
    bank_lanes(voices, out, count, n);
}

#if defined(__clang__)
#pragma clang attribute pop
#endif
#endif
