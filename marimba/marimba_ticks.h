// The marimba voice's samples one modal_tick at a time, on whichever modal
// voice the caller passes: a copy in locals or the voice itself. Always
// inline, so that each caller compiles the loop around its own voice.
#pragma once

#include <cmath>
#include <cstdint>

#include "modal.h"

inline __attribute__((always_inline)) void marimba_tick_samples(ModalVoice &m, int32_t &extra_strikes, float *out, int32_t n) {
    for (int32_t i = 0; i < n; ++i) {
        if (extra_strikes > 0 && m.strike_player.finished == 1) {
            headersnd_reset(m.strike_player);
            --extra_strikes;
        }
        float s = static_cast<float>(modal_tick(m));
        // Only an excitation or a vibrato depth near the float limit gets
        // here; the filters restart from rest rather than carry the overflow.
        if (!std::isfinite(s)) {
            s = 0.0f;
            modal_clear(m);
        }
        out[i] = s;
    }
}
