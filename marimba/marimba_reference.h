// The marimba voice's block rendering sample by sample through modal_tick:
// the plain form of the arithmetic that the fast kernel must match bit for
// bit. Tests and benchmarks link it; the plug-in does not.
#pragma once

#include "marimba_voice.h"

void marimba_render_reference(MarimbaVoice &v, const float (&inputs)[marimba_input_count], float *out, int32_t n);
void marimba_render_samples_reference(MarimbaVoice &v, float *out, int32_t n);
