// The marimba voice's samples, one modal_tick each.
#include "marimba_reference.h"

#include "marimba_ticks.h"

void marimba_render_reference(MarimbaVoice &v, const float (&in)[marimba_input_count], float *out, int32_t n) {
    marimba_apply_controls(v, in);
    marimba_render_samples_reference(v, out, n);
}

void marimba_render_samples_reference(MarimbaVoice &v, float *out, int32_t n) {
    // The voice in locals for the block: `out` cannot alias them.
    ModalVoice m = v.modal;
    int32_t extra = v.extra_strikes;
    marimba_tick_samples(m, extra, out, n);
    v.modal = m;
    v.extra_strikes = extra;
}
