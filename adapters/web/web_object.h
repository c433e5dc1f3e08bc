// The web host's objects, for the parts of the module (score player, voices)
// that drive them from C++.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host_core.h"
#include "random_stream.h"
#include "web_host.h"

// One object of the module's class: the core's record of it, what its inlets
// are fed, and its vectors of one quantum each, inlets then outlets.
struct WebObject : hostcore::Object {
    int16_t connected_inlet[hostcore::max_signals];
    float constant[hostcore::max_signals];  // a connected inlet's value
    bool rewire;                            // "dsp" is due before the next quantum
    float vectors[hostcore::max_signals][web_quantum];
    bool rate_independent = true;  // what host_option tells the constructor
    // The generator state that stands in for the module's during each call
    // into the object: its own, or one it shares (the voices of one bank).
    RandomStream own_stream;
    RandomStream *stream = &own_stream;

    float *vector(int32_t k) { return vectors[k]; }
};

namespace web {

using Atom = hostcore::Atom;

// The class, registered on first use; null when `main` registered none.
const hostcore::Class *plugin_class();

// Posts a console line as the host ("[host] ...").
void host_post(const std::string &text);
// A console line of the module's own, without a source ("score:3: warning: ...").
void console_plain(const std::string &text);

// Delivers a message with any arguments (web_message takes numbers only).
int32_t send_message(WebObject *obj, int32_t inlet, const std::string &name, const std::vector<Atom> &args);
// Calls "dsp" with the connection flags as they stand.
void dsp(WebObject *obj);
// What a quantum's perform needs first: "dsp" when due, the inlets' vectors filled.
void prepare(WebObject *obj);

}  // namespace web
