// plinq as an LV2 generator, free of LV2: one plinq~ object, its four number
// ports, the clear trigger and an output gain.
#pragma once

#include <cstdint>

#include "lv2_object.h"
#include "ports.h"
#include "random_stream.h"

enum PlinqPort { plinq_count, plinq_frequency, plinq_spacing, plinq_spread, plinq_clear, plinq_gain, plinq_seed,
                 plinq_rate_independent, plinq_control_count };

// The controls' ranges and defaults, as the instrument shows them to hosts
// (plinq.ttl declares the same). Only the seed is held to its range: the
// object takes any value of its four numbers.
constexpr ControlRange plinq_port_range[plinq_control_count] = {
    {1.0f, 32767.0f, 4.0f}, {20.0f, 10000.0f, 500.0f}, {0.0f, 1.0f, 0.9f},    {0.0f, 1.0f, 0.9f},
    {0.0f, 1.0f, 0.0f},     {-90.0f, 24.0f, -40.0f},   {0.0f, 65535.0f, 0.0f}, {0.0f, 1.0f, 1.0f}};

struct PlinqAdapter {
    Lv2Object object;
    PortValue numbers[4];
    float clear_last;  // the clear port's value at the last run, 0 before activate
    // The object's own random stream, whatever thread runs it: seeded as the
    // model seeds itself, and restarted from the seed at activation and when
    // the seed changes.
    RandomStream stream;
    PortValue seed;
    float left[lv2_chunk];
    float right[lv2_chunk];
    float zeros[lv2_chunk];  // the inlets' vectors, never connected
};

// Loads the plug-in through `plugin_main` and makes its object; false when
// there is none.
bool plinq_adapter_init(PlinqAdapter &a, float rate, int (*plugin_main)(void), bool rate_independent = false);
// The object made again in the other form of the model when `rate_independent`
// asks for it (a step for activation, off the audio thread).
void plinq_adapter_form(PlinqAdapter &a, bool rate_independent);
void plinq_adapter_activate(PlinqAdapter &a);
void plinq_adapter_run(PlinqAdapter &a, const float (&controls)[plinq_control_count], float *left, float *right,
                       uint32_t n);
void plinq_adapter_free(PlinqAdapter &a);
