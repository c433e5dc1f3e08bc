// The choice among the sample loop's paths.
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

MarimbaPath best_path() {
    if (cpu_has_avx()) return MarimbaPath::avx;
    return MARIMBA_X86_PATHS ? MarimbaPath::sse2 : MarimbaPath::portable;
}

Samples samples_of(MarimbaPath path) {
#if MARIMBA_X86_PATHS
    if (path == MarimbaPath::avx) return marimba_render_samples_avx;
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
    }
    return "unknown";
}

bool marimba_path_supported(MarimbaPath path) {
    switch (path) {
        case MarimbaPath::portable: return true;
        case MarimbaPath::sse2: return MARIMBA_X86_PATHS;  // part of x86-64 itself
        case MarimbaPath::avx: return cpu_has_avx();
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

void marimba_render_samples(MarimbaVoice &v, float *out, int32_t n) {
    // One or two samples cost less ticked on the voice itself, as the plain
    // loop does, than the vector loop's loading and storing of its state
    // (measured: from three samples on the vector loop is faster).
    if (n <= 2) {
        marimba_tick_samples(v.modal, v.extra_strikes, out, n);
        return;
    }
    current_samples(v, out, n);
}
