// The web host's view of its class and objects, for the parts of the module
// (score player, voices) that drive objects from C++.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host_abi.h"
#include "random_stream.h"
#include "web_host.h"

namespace web {

struct Method {
    host_method_fn fn = nullptr;
    int32_t type = 0;
};

// What the plug-in's `main` registered.
struct Class {
    std::string name;
    bool registered = false;
    host_ctor_fn ctor = nullptr;
    host_dtor_fn dtor = nullptr;
    int32_t record_size = 0;
    std::map<std::string, Method> messages;
    host_float_fn on_float = nullptr;
    host_int_fn on_int = nullptr;
    host_bang_fn on_bang = nullptr;
};

// The class, registered on first use; null when `main` registered none.
const Class *plugin_class();

// A message argument as type-8 handlers receive it.
struct Atom {
    int32_t type = 1;  // 1 number, 2 symbol
    double number = 0.0;
    const char *symbol = nullptr;
};

// Posts a console line as the host ("[host] ...").
void host_post(const std::string &text);
// A console line of the module's own, without a source ("score:3: warning: ...").
void console_plain(const std::string &text);

}  // namespace web

struct WebObject {
    void *record = nullptr;
    int32_t inlets = 0;
    int32_t outlets = 0;
    float sample_rate = 0.0f;
    std::vector<int16_t> connected;   // per inlet
    std::vector<float> constant;      // a connected inlet's value, per inlet
    bool rewire = true;               // "dsp" is due before the next quantum
    std::vector<float> vectors;       // inlets, then outlets, web_quantum samples each
    std::vector<t_signal> signals;
    struct Perform {
        host_perform_fn fn;
        std::vector<intptr_t> w;
    };
    std::vector<Perform> performs;
    bool rate_independent = true;  // what host_option tells the constructor
    // The generator state that stands in for the module's during each call
    // into the object: its own, or one it shares (the voices of one bank).
    RandomStream own_stream;
    RandomStream *stream = &own_stream;

    float *vector(int32_t k) { return vectors.data() + static_cast<std::size_t>(k) * web_quantum; }
};

namespace web {

// Delivers a message with any arguments (web_message takes numbers only).
int32_t send_message(WebObject *obj, int32_t inlet, const std::string &name, const std::vector<Atom> &args);
// Calls "dsp" with the connection flags as they stand.
void dsp(WebObject *obj);
// Runs the perform routines once, without touching the inlet vectors.
void perform(WebObject *obj);

}  // namespace web
