// The SSE2 path: the x86-64 baseline, with the modes as two pairs of lanes
// spelled out.
#include "marimba_paths.h"

#if MARIMBA_SSE2_PATH
#define MARIMBA_LANES_PAIRS 1
#include "marimba_lanes.h"

void marimba_render_samples_sse2(MarimbaVoice &v, float *out, int32_t n) { lanes_render_samples(v, out, n); }
#endif
