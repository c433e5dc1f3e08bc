// render's side of playing: a stand-in host instance driven by the score
// player, its outlets gained, measured and handed on interleaved.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "player.h"
#include "runtime.h"
#include "score.h"

namespace render {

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
