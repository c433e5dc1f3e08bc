// The host core for the LV2 bundles: one plug-in per binary, whose objects
// the adapter creates, feeds and performs itself, allocating nothing in a run.
// Free of LV2, so the adapter's handling can be driven without a host.
#pragma once

#include <cstdint>

#include "host_core.h"

using Lv2Object = hostcore::Object;

// Runs the plug-in's `main` the first time only; false when it registered no
// signal class. `name` prefixes its console lines.
bool lv2obj_load(const char *name, int (*plugin_main)(void));
// A new object at `rate`, of the model's rate-independent form or its own;
// false (and nothing to free) when the plug-in gave none.
bool lv2obj_new(Lv2Object &o, float rate, bool rate_independent = false);
// The form `o` was made in.
bool lv2obj_rate_independent(const Lv2Object &o);
void lv2obj_free(Lv2Object &o);
// "dsp" with the given vectors (inlets, then outlets) of n samples each, no
// inlet connected.
void lv2obj_dsp(Lv2Object &o, float *const *vectors, int32_t n);
inline void lv2obj_perform(Lv2Object &o) { hostcore::perform(o); }
// A number to the float handler, else to the integer handler; nothing without either.
inline void lv2obj_number(Lv2Object &o, int32_t inlet, double value) { hostcore::send_number(o, inlet, value, false); }
inline void lv2obj_bang(Lv2Object &o, int32_t inlet) { hostcore::send_bang(o, inlet, false); }
// A message of free arguments, with none; ignored when the class has no such message.
inline void lv2obj_message(Lv2Object &o, const char *name) { hostcore::send_message(o, 0, name, 0, nullptr, false); }
