// Plays a score into one object of the host core, vector by vector: each
// event delivered just before the vector floor(t * rate / (1000 * vector)),
// "dsp" again after a change of connections, the inlets fed their sig~,
// line~ and readsf~ samples, then one perform.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "flush_scope.h"
#include "host_core.h"
#include "score.h"

namespace render {

struct Settings {
    double rate = 44100.0;  // a whole number of Hz, exact as a float
    int32_t vector = 64;
    int64_t frames = 0;
    double gain_db = 0.0;  // render's, applied to what it writes
    bool flush_denormals = false;
};

using standin::FlushScope;

class Player {
public:
    // `rewire(counts)` builds the object's chain anew with the inlets'
    // connection counts and calls "dsp"; the player calls it once at the
    // start. Events past the end are dropped, with one line to `warn`.
    // `events` sorted by time, and kept by the caller while the player lives.
    Player(hostcore::Object &o, const std::vector<Event> &events, const Settings &s,
           std::function<void(const int16_t *counts)> rewire, const std::function<void(const std::string &)> &warn);
    ~Player();
    Player(const Player &) = delete;
    Player &operator=(const Player &) = delete;

    // One vector; the number of its frames that belong to the render, 0 once it is over.
    int64_t step();
    // Outlet k's samples of the vector just played.
    const float *outlet(int32_t k) const { return object_.signals[object_.inlets + k].vec; }
    std::size_t ignored_events() const { return ignored_; }
    int64_t frames() const { return settings_.frames; }

    struct Source;

private:
    void deliver(const Event &e, int64_t first_sample, bool &rewire);
    hostcore::Object &object_;
    Settings settings_;
    std::function<void(const int16_t *)> rewire_;
    std::vector<std::pair<int64_t, const Event *>> timed_;  // landing vector, event
    std::size_t next_ = 0;
    std::size_t ignored_ = 0;
    int64_t vector_index_ = 0;
    std::vector<Source> sources_;
    std::vector<int16_t> counts_;
    std::vector<hostcore::Atom> atoms_;
};

}  // namespace render
