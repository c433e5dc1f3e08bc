// The choice among the bank's paths, and what every path shares: the voices
// that stand at a fixed point are filled with their sample and the rest go
// to the lanes.
#include "marimba_bank.h"

#include <algorithm>

#include "marimba_paths.h"
#include "marimba_voice.h"

namespace {

using Lanes = void (*)(MarimbaVoice *const *, float *const *, int, int32_t);

// Measured, 16 voices: the portable lanes gain where the target has vectors
// of doubles (WebAssembly SIMD: 0.64 to 0.77 of each voice's own loop), tie
// with it on x86-64 without AVX, and lose without vectors (scalar
// WebAssembly: 1.15 to 1.2 times).
MarimbaBankPath best_path() {
    if (marimba_path_supported(MarimbaPath::avx)) return MarimbaBankPath::avx;
#if MARIMBA_X86_PATHS || (defined(__wasm__) && !defined(__wasm_simd128__))
    return MarimbaBankPath::plain;
#else
    return MarimbaBankPath::portable;
#endif
}

Lanes lanes_of(MarimbaBankPath path) {
#if MARIMBA_X86_PATHS
    if (path == MarimbaBankPath::avx) return marimba_bank_lanes_avx;
#endif
    return path == MarimbaBankPath::plain ? nullptr : marimba_bank_lanes_portable;
}

// Chosen during static initialisation, before any block can run; only the
// test hook changes it afterwards.
MarimbaBankPath current = best_path();
Lanes current_lanes = lanes_of(current);

}  // namespace

const char *marimba_bank_path_name(MarimbaBankPath path) {
    switch (path) {
        case MarimbaBankPath::plain: return "plain";
        case MarimbaBankPath::portable: return "portable";
        case MarimbaBankPath::avx: return "avx";
    }
    return "unknown";
}

bool marimba_bank_path_supported(MarimbaBankPath path) {
    switch (path) {
        case MarimbaBankPath::plain:
        case MarimbaBankPath::portable: return true;
        case MarimbaBankPath::avx: return marimba_path_supported(MarimbaPath::avx);
    }
    return false;
}

MarimbaBankPath marimba_bank_path() { return current; }

void marimba_bank_force_path(MarimbaBankPath path) {
    if (!marimba_bank_path_supported(path)) return;
    current = path;
    current_lanes = lanes_of(path);
}

void marimba_bank_unforce_path() { marimba_bank_force_path(best_path()); }

void marimba_bank_render_samples(MarimbaVoice *const *voices, float *const *out, int count, int32_t n) {
    // One or two samples are ticked on each voice, as marimba_render_samples does.
    if (n <= 2 || !current_lanes) {
        for (int k = 0; k < count; ++k) marimba_render_samples(*voices[k], out[k], n);
        return;
    }
    constexpr int batch = marimba_bank_lanes_max;
    for (int first = 0; first < count; first += batch) {
        MarimbaVoice *ringing[batch];
        float *ringing_out[batch];
        int m = 0;
        for (int k = first; k < count && k < first + batch; ++k) {
            float sample;
            if (marimba_fixed_point(*voices[k], &sample)) {
                std::fill(out[k], out[k] + n, sample);
            } else {
                ringing[m] = voices[k];
                ringing_out[m++] = out[k];
            }
        }
        // A voice alone runs faster in its own loop, where its modes are the lanes.
        if (m == 1)
            marimba_render_ringing_samples(*ringing[0], ringing_out[0], n);
        else if (m > 1)
            current_lanes(ringing, ringing_out, m, n);
    }
}
