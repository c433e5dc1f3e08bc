// The host functions of host_abi.h for the LV2 bundles: one plug-in per
// binary, whose objects the adapter creates, feeds and performs itself. Free
// of LV2, so the adapter's handling can be driven without a host.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host_abi.h"

constexpr int lv2obj_max_signals = 16;   // inlets and outlets of one object
constexpr int lv2obj_max_args = 32;      // dsp_add arguments of one perform routine
constexpr int lv2obj_max_performs = 4;   // perform routines one "dsp" may add

struct Lv2Perform {
    host_perform_fn fn;
    int32_t n;
    intptr_t w[lv2obj_max_args + 1];  // w[0] is the host's
};

// One object of the plug-in's class. Its record's header points back here.
struct Lv2Object {
    void *record;
    int32_t inlets;
    int32_t outlets;
    t_signal signals[lv2obj_max_signals];
    t_signal *signal_list[lv2obj_max_signals];
    int16_t connected[lv2obj_max_signals];
    Lv2Perform chain[lv2obj_max_performs];
    int32_t chain_size;
    int32_t vector_length;  // of the chain built last; 0 before any "dsp"
    float rate;
    bool rate_independent;  // the model's form, as its constructor asked
};

// Runs the plug-in's `main` the first time only; false when it registered no
// signal class. `name` prefixes its console lines.
bool lv2obj_load(const char *name, int (*plugin_main)(void));
// A new object at `rate`, of the model's rate-independent form or its own;
// false (and nothing to free) when the plug-in gave none.
bool lv2obj_new(Lv2Object &o, float rate, bool rate_independent = false);
void lv2obj_free(Lv2Object &o);
// "dsp" with the given vectors (inlets, then outlets) of n samples each, no
// inlet connected.
void lv2obj_dsp(Lv2Object &o, float *const *vectors, int32_t n);
void lv2obj_perform(Lv2Object &o);
void lv2obj_number(Lv2Object &o, int32_t inlet, double value);
void lv2obj_bang(Lv2Object &o, int32_t inlet);
// A message of free arguments, with none; ignored when the class has no such message.
void lv2obj_message(Lv2Object &o, const char *name);
