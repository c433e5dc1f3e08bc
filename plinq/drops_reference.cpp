// The reference block loop: a tick per sample.
#include "drops_reference.h"

void drops_render_reference(DropModel &m, double count_value, float frequency_value, float spacing_value,
                            float spread_value, float *left, float *right, int32_t n) {
    drops_apply_controls(m, count_value, frequency_value, spacing_value, spread_value);
    const int64_t drop_states = drops_drop_states(m.count, m.drop_scale);
    for (int32_t i = 0; i < n; ++i) {
        const double s = drops_tick(m, rand15_state, drop_states);
        // The balance is read after the tick, so a drop moves its own first sample.
        left[i] = static_cast<float>(s * m.pan_left);
        right[i] = static_cast<float>(s * m.pan_right);
    }
}

void drops_render_ticks_only(DropModel &m, double count, float frequency, float spacing, float spread, float *left,
                             float *right, int32_t n) {
    drops_apply_controls(m, count, frequency, spacing, spread);
    drops_render_ticks(m, left, right, n);
}

void drops_render_chunks_only(DropModel &m, double count, float frequency, float spacing, float spread, float *left,
                              float *right, int32_t n) {
    drops_apply_controls(m, count, frequency, spacing, spread);
    drops_render_chunks(m, left, right, n);
}
