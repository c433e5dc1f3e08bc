// The marimba voice's sample loop comes in one build per instruction set that
// helps; the fastest one this CPU runs is chosen at load time. Every path
// gives the same samples, bit for bit.
#pragma once

#include <cstdint>

struct MarimbaVoice;

// The SSE2, AVX and FMA paths are built where the compiler can target an
// instruction set for one file: x86-64 with GCC or Clang.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define MARIMBA_X86_PATHS 1
#else
#define MARIMBA_X86_PATHS 0
#endif
// The SSE2 path also builds for WebAssembly SIMD, through the compiler's SSE2
// headers; there, with no CPU to ask, it is the path.
#if MARIMBA_X86_PATHS || (defined(__wasm_simd128__) && defined(__SSE2__))
#define MARIMBA_SSE2_PATH 1
#else
#define MARIMBA_SSE2_PATH 0
#endif

enum class MarimbaPath : int {
    portable = 0,  // generic vectors, as the compiler lowers them for the target
    sse2 = 1,      // x86-64: the modes as two SSE2 pairs
    avx = 2,       // x86-64 with AVX: the modes as pairs, the output four samples to a 256-bit register
    fma = 3,       // x86-64 with AVX and FMA: as avx, with the exact products fused into their sums
};
inline constexpr int marimba_path_count = 4;

const char *marimba_path_name(MarimbaPath path);
bool marimba_path_supported(MarimbaPath path);
// The path marimba_render takes: the fastest this CPU runs, or the forced one.
MarimbaPath marimba_path();
// Test hook: every later block takes PATH, which must be one this CPU runs (an
// unsupported one is ignored). marimba_unforce_path gives the choice back.
void marimba_force_path(MarimbaPath path);
void marimba_unforce_path();

// Whether the voice stands at a fixed point: one tick leaves every bit of its
// state as it was, so every later sample is the same as that tick's, which
// goes to *SAMPLE. The voice itself is left as it was.
bool marimba_fixed_point(const MarimbaVoice &v, float *sample);
// What marimba_render_samples does with a block of 3 or more samples once the
// voice is known not to stand at a fixed point: the chosen path's loop.
void marimba_render_ringing_samples(MarimbaVoice &v, float *out, int32_t n);

// The paths themselves.
void marimba_render_samples_portable(MarimbaVoice &v, float *out, int32_t n);
void marimba_render_samples_sse2(MarimbaVoice &v, float *out, int32_t n);
void marimba_render_samples_avx(MarimbaVoice &v, float *out, int32_t n);
void marimba_render_samples_fma(MarimbaVoice &v, float *out, int32_t n);
