// drops_render_ticks: the short-block kernel on its own, for a caller that
// holds it against the chunked one.
#include "drops_ticks.h"

void drops_render_ticks(DropModel &m, float *left, float *right, int32_t n) { drops_ticks(m, left, right, n); }
