// The water-drop model's reference kernel: drops_tick per sample, on the
// generator state itself. Tests and benchmarks hold drops_render against it;
// the plug-in does not link it.
#pragma once

#include "drops.h"

void drops_render_reference(DropModel &model, double count_value, float frequency_value, float spacing_value,
                            float spread_value, float *left, float *right, int32_t n);


// drops_render with one of its two kernels at any length, so that each can be
// held against the other and timed where they cross.
void drops_render_ticks_only(DropModel &model, double count_value, float frequency_value, float spacing_value,
                             float spread_value, float *left, float *right, int32_t n);
void drops_render_chunks_only(DropModel &model, double count_value, float frequency_value, float spacing_value,
                              float spread_value, float *left, float *right, int32_t n);
