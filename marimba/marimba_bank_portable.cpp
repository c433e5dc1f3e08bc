// The bank's portable path: generic vectors, lowered by the compiler for
// whatever the build targets. The only path away from x86-64.
#include "marimba_bank_lanes.h"

void marimba_bank_lanes_portable(MarimbaVoice *const *voices, float *const *out, int count, int32_t n) {
    bank_lanes(voices, out, count, n);
}
