// The portable path: generic vectors, lowered by the compiler for whatever
// the build targets. The path away from x86-64, except in a WebAssembly SIMD
// build, which takes the SSE2 one.
#include "marimba_lanes.h"
#include "marimba_paths.h"

void marimba_render_samples_portable(MarimbaVoice &v, float *out, int32_t n) { lanes_render_samples(v, out, n); }
