// The choice among the sample loop's paths.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "marimba_paths.h"
#include "marimba_ticks.h"
#include "marimba_voice.h"

namespace {

using Samples = void (*)(MarimbaVoice &, float *, int32_t);

bool cpu_has_avx() {
#if MARIMBA_X86_PATHS
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx");  // also false where the OS does not save the AVX registers
#else
    return false;
#endif
}

bool cpu_has_fma() {
#if MARIMBA_X86_PATHS
    return cpu_has_avx() && __builtin_cpu_supports("fma");
#else
    return false;
#endif
}

MarimbaPath best_path() {
    if (cpu_has_fma()) return MarimbaPath::fma;
    if (cpu_has_avx()) return MarimbaPath::avx;
    return MARIMBA_SSE2_PATH ? MarimbaPath::sse2 : MarimbaPath::portable;
}

Samples samples_of(MarimbaPath path) {
#if MARIMBA_X86_PATHS
    if (path == MarimbaPath::fma) return marimba_render_samples_fma;
    if (path == MarimbaPath::avx) return marimba_render_samples_avx;
#endif
#if MARIMBA_SSE2_PATH
    if (path == MarimbaPath::sse2) return marimba_render_samples_sse2;
#endif
    (void)path;
    return marimba_render_samples_portable;
}

// Chosen during static initialisation, before any block can run; only the
// test hook changes it afterwards.
MarimbaPath current = best_path();
Samples current_samples = samples_of(current);

}  // namespace

const char *marimba_path_name(MarimbaPath path) {
    switch (path) {
        case MarimbaPath::portable: return "portable";
        case MarimbaPath::sse2: return "sse2";
        case MarimbaPath::avx: return "avx";
        case MarimbaPath::fma: return "fma";
    }
    return "unknown";
}

bool marimba_path_supported(MarimbaPath path) {
    switch (path) {
        case MarimbaPath::portable: return true;
        case MarimbaPath::sse2: return MARIMBA_SSE2_PATH;  // part of x86-64 itself, and of the SIMD web build
        case MarimbaPath::avx: return cpu_has_avx();
        case MarimbaPath::fma: return cpu_has_fma();
    }
    return false;
}

MarimbaPath marimba_path() { return current; }

void marimba_force_path(MarimbaPath path) {
    if (!marimba_path_supported(path)) return;
    current = path;
    current_samples = samples_of(path);
}

void marimba_unforce_path() { marimba_force_path(best_path()); }

// A voice never struck gets to a fixed point once its strike table has played
// through; a struck one when its modes have decayed to zero, which they reach
// only with subnormals flushed. The test itself runs only where the strike is
// over and the modes' memories are zero.
bool marimba_fixed_point(const MarimbaVoice &v, float *sample) {
    const ModalVoice &m = v.modal;
    if (!marimba_strike_at_rest(m.strike_player, m.envelope, v.extra_strikes)) return false;
    for (const ModeResonator &r : m.modes)
        if (!marimba_same_bits(r.memory1, r.memory2)) return false;
    ModalVoice next;
    std::memcpy(&next, &m, sizeof next);  // padding too, for the comparison
    int32_t extra = 0;
    marimba_tick_samples(next, extra, sample, 1);
    return std::memcmp(&next, &m, sizeof next) == 0;
}

void marimba_render_samples(MarimbaVoice &v, float *out, int32_t n) {
    // One or two samples cost less ticked on the voice itself, as the plain
    // loop does, than the vector loop's loading and storing of its state
    // (measured: from three samples on the vector loop is faster).
    if (n <= 2) {
        marimba_tick_samples(v.modal, v.extra_strikes, out, n);
        return;
    }
    // An idle voice costs one tick a block.
    float sample;
    if (marimba_fixed_point(v, &sample)) {
        std::fill(out, out + n, sample);
        return;
    }
    current_samples(v, out, n);
}

void marimba_render_ringing_samples(MarimbaVoice &v, float *out, int32_t n) { current_samples(v, out, n); }
