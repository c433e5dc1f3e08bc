// drops_render_ticks: the short-block kernel on its own, at any length (two
// samples at a time), for a caller that holds it against the chunked one.
#include "drops_ticks.h"

void drops_render_ticks(DropModel &m, float *left, float *right, int32_t n) {
    for (int32_t i = 0; i < n; i += 2) drops_ticks(m, left + i, right + i, n - i < 2 ? n - i : 2);
}
