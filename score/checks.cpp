/*
 * Holds a score's events against the abilities of the object that will play them. shape_of reduces
 * the object's class to a few flags and a set of message names, and check_events walks the events
 * against that, throwing at the first that cannot be played and warning of those that merely find
 * no handler. line_length serves both the check, which wants only its exception, and the player,
 * which wants the count.
 */
#include "checks.h"

#include <cstdio>

#include "sources.h"

namespace render {

ObjectShape shape_of(const hostcore::Object &o) {
    const hostcore::Class &c = *o.cls;
    ObjectShape shape{c.name, o.inlets, c.on_float != nullptr, c.on_int != nullptr, c.on_bang != nullptr, {}};
    // Methods registered with another type, such as HOST_A_CANT for dsp, stay out of the set, so a
    // score naming one is refused.
    for (const hostcore::Method &m : c.messages)
        if (m.type == HOST_A_GIMME) shape.messages.insert(m.name);
    return shape;
}

int64_t line_length(const Event &e, double rate) {
    const int64_t n = line_samples(e.line_ms, rate);
    if (n < 0) throw InputError(e.where, "line~ time is too long");
    return n;
}

void check_events(const std::vector<Event> &events, const ObjectShape &object, double rate,
                  const std::function<void(const std::string &)> &warn) {
    for (const Event &e : events) {
        // Inlets count from 0: with four of them, 3 passes and 4 is refused, whatever the event's
        // kind.
        if (e.inlet >= object.inlets)
            throw InputError(e.where, "inlet " + std::to_string(e.inlet) + " does not exist (" + object.name +
                                          " has " + std::to_string(object.inlets) + ")");
        switch (e.kind) {
            case Event::Kind::number:
                if (!object.takes_float) throw InputError(e.where, object.name + " takes no numbers");
                break;
            case Event::Kind::integer:
                if (!object.takes_int) warn(e.where + ": warning: " + object.name + " has no method for int");
                break;
            case Event::Kind::bang:
                if (!object.takes_bang) warn(e.where + ": warning: " + object.name + " has no method for bang");
                break;
            case Event::Kind::message:
                if (!object.messages.count(e.name))
                    throw InputError(e.where, object.name + " has no message " + show_token(e.name));
                break;
            case Event::Kind::line: line_length(e, rate); break;
            default: break;
        }
    }
}

std::string past_end_warning(const Event &first, std::size_t count, double seconds) {
    char text[160];
    // Seventeen significant digits identify a double exactly, so the time printed is not a rounded
    // neighbour.
    std::snprintf(text, sizeof text,
                  ": warning: %zu event(s) from %.17g ms on lie past the end of the render (%.17g s) and are ignored",
                  count, first.time_ms, seconds);
    return first.where + text;
}

}  // namespace render
