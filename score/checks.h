// What render checks of a score against the object it plays, and the texts
// it warns with, for every player of render's scores.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "host_core.h"
#include "score.h"

namespace render {

// What an object answers: its name, inlets and handlers.
struct ObjectShape {
    std::string name;
    int32_t inlets = 0;
    bool takes_float = false;
    bool takes_int = false;
    bool takes_bang = false;
    std::set<std::string> messages;  // named messages with free arguments
};

// What `o` answers, from its class.
ObjectShape shape_of(const hostcore::Object &o);

// Throws InputError for an event the object cannot take; hands each warning
// line to `warn`.
void check_events(const std::vector<Event> &events, const ObjectShape &object, double rate,
                  const std::function<void(const std::string &)> &warn);

// The samples of a line~ event; a time too long to count is refused.
int64_t line_length(const Event &e, double rate);

// The one warning for `count` events from `first` on past a render of `seconds`.
std::string past_end_warning(const Event &first, std::size_t count, double seconds);

}  // namespace render
