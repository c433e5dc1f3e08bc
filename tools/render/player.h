// Plays one object through the stand-in host: delivers a score's events at
// their vectors, feeds connected inlets their signals, collects the outlets.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "flush_scope.h"
#include "runtime.h"
#include "score.h"

namespace render {

struct Settings {
    double rate = 44100.0;  // a whole number of Hz, exact as a float
    int32_t vector = 64;
    int64_t frames = 0;
    double gain_db = 0.0;
    bool flush_denormals = false;
};

using standin::FlushScope;

struct Outcome {
    std::vector<double> peak;  // per outlet, after the gain
    std::vector<int64_t> non_finite;
    std::size_t ignored_events = 0;
};

// Checks every event against the object (inlets, handlers, line~ lengths):
// throws InputError for an error, prints warnings to standard error.
void check_events(const std::vector<Event> &events, const standin::Instance &inst, const Settings &s);

// Renders; `events` sorted by time. `sink` gets interleaved frames, one
// vector at a time.
Outcome play(standin::Instance &inst, const std::vector<Event> &events, const Settings &s,
             const std::function<void(const float *interleaved, int64_t frames)> &sink);

}  // namespace render
