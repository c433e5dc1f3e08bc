// The host core inside a WebAssembly module, with a console buffer for
// JavaScript to take, and the C API that JavaScript drives one plug-in's
// objects with. Everything runs on the one thread that calls the API.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "web_object.h"

// The plug-in's `main`: clang compiles the body of an `int main(void)` for
// WebAssembly as `__original_main`, which takes no arguments (`main` itself
// would first ask the system for argv).
extern "C" int __original_main(void);

#ifndef WEB_CLASS_NAME
#error "WEB_CLASS_NAME names the plug-in's object"
#endif

// The model's generator state for the calling thread, named by the build for
// the plug-in of this module.
#ifdef WEB_RANDOM_STATE
std::uint32_t &WEB_RANDOM_STATE();
#endif

namespace {

hostcore::Class the_class;
// Records that plugin_class has tried to load the plug-in, while registered records whether that
// worked; a failed load is thus remembered and not tried again.
bool main_ran = false;
bool registered = false;
bool next_rate_independent = true;  // for the objects created from now on

// Posts append here; web_console_take moves the text to console_out, so the pointer it returned is
// not disturbed by later posts.
std::string console;      // lines not yet taken
std::string console_out;  // the text handed out last

void console_line(const char *source, const char *text) {
    console.append("[").append(source).append("] ").append(text).append("\n");
}

// The entries are positional, so their order must match the members of hostcore::Backend. Blocks
// come from calloc and start zeroed, and a request for 0 bytes asks for 1, so that a null result
// means failure.
const hostcore::Backend backend = {
    [](std::size_t size, hostcore::Object *) { return std::calloc(1, size == 0 ? 1 : size); },
    [](void *block, std::size_t, hostcore::Object *) { std::free(block); },
    [](hostcore::Object &, std::size_t size) { return std::calloc(1, size); },
    [](hostcore::Object &, void *record) { std::free(record); },
    [](const hostcore::Class *cls, bool from_host, const char *text) {
        console_line(from_host || !cls ? "host" : cls->name.c_str(), text);
    },
    [](const hostcore::Class *, const char *what) { console_line("host", what); },
    [] { return 44100.0f; },
    [](const hostcore::Object &o, const char *name) -> int32_t {
        // The downcast holds because web_object_new creates each object as a WebObject. Any other
        // attribute name answers 0.
        return std::strcmp(name, "rate_independent") == 0 && static_cast<const WebObject &>(o).rate_independent;
    },
#ifdef WEB_RANDOM_STATE
    // The object's stream stands in for the module's generator during the call.
    [](hostcore::Object &o) -> uint64_t {
        std::uint32_t &thread = WEB_RANDOM_STATE();
        const std::uint32_t saved = thread;
        thread = static_cast<WebObject &>(o).stream->state;
        return saved;
    },
    [](hostcore::Object &o, uint64_t saved) {
        // The advanced state goes back to the object's stream before the saved value overwrites
        // the generator; in the other order the object would lose its draws and take over the
        // module's state.
        std::uint32_t &thread = WEB_RANDOM_STATE();
        static_cast<WebObject &>(o).stream->state = thread;
        thread = static_cast<std::uint32_t>(saved);
    },
#else
    nullptr,
    nullptr,
#endif
};

bool valid_inlet(const WebObject *obj, int32_t inlet) { return obj && inlet >= 0 && inlet < obj->inlets; }

}  // namespace

namespace web {

// Loads the plug-in on the first call. The backend and the class name are set before
// hostcore::load runs the plug-in's main, and main_ran is set first, so main runs at most once.
const hostcore::Class *plugin_class() {
    if (!main_ran) {
        main_ran = true;
        hostcore::use(backend);
        the_class.name = WEB_CLASS_NAME;
        registered = hostcore::load(the_class, __original_main);
    }
    return registered ? &the_class : nullptr;
}

void host_post(const std::string &text) { console_line("host", text.c_str()); }

void console_plain(const std::string &text) { console.append(text).append("\n"); }

int32_t send_message(WebObject *obj, int32_t inlet, const std::string &name, const std::vector<Atom> &args) {
    if (!valid_inlet(obj, inlet)) return 0;
    return hostcore::send_message(*obj, inlet, name.c_str(), static_cast<int32_t>(args.size()), args.data());
}

// Hands the class its signal vectors, inlets first and then outlets: with 2 inlets and 1 outlet,
// the outlet is vector 2. Inlets plus outlets must fit in hostcore::max_signals. All vectors are
// zeroed here.
void dsp(WebObject *obj) {
    obj->rewire = false;
    const int32_t total = obj->inlets + obj->outlets;
    float *vectors[hostcore::max_signals];
    int16_t counts[hostcore::max_signals];
    for (int32_t k = 0; k < total; ++k) {
        vectors[k] = obj->vector(k);
        counts[k] = k < obj->inlets ? obj->connected_inlet[k] : int16_t{1};  // every outlet is heard
        std::fill(vectors[k], vectors[k] + web_quantum, 0.0f);
    }
    hostcore::dsp(*obj, obj->rate, web_quantum, vectors, counts);
}

// The rewiring comes first because dsp zeroes the vectors and would wipe the constants. The inlets
// are refilled for each quantum, so nothing written into them during the last one carries over.
void prepare(WebObject *obj) {
    if (obj->rewire) dsp(obj);
    for (int32_t k = 0; k < obj->inlets; ++k)
        std::fill(obj->vector(k), obj->vector(k) + web_quantum, obj->connected_inlet[k] ? obj->constant[k] : 0.0f);
}

}  // namespace web

extern "C" {

const char *web_class_name(void) { return WEB_CLASS_NAME; }

WebObject *web_object_new(float sample_rate) {
    const hostcore::Class *cls = web::plugin_class();
    // The negated comparison also turns away NaN, which fails every comparison; isfinite is left
    // to catch infinity.
    if (!cls || !(sample_rate > 0.0f) || !std::isfinite(sample_rate)) return nullptr;
    auto *obj = new WebObject{};
    // Set before create, so that an attribute query made during creation already sees the chosen
    // form.
    obj->rate_independent = next_rate_independent;
    if (!hostcore::create(*obj, the_class, 0.0, sample_rate, obj)) {
        delete obj;
        return nullptr;
    }
    // Makes the first web_process call dsp before anything is performed.
    obj->rewire = true;
    return obj;
}

void web_object_free(WebObject *obj) {
    if (!obj) return;
    hostcore::destroy(*obj);
    delete obj;
}

void web_rate_independent(int32_t on) { next_rate_independent = on != 0; }

void web_object_seed(WebObject *obj, uint32_t seed) {
    if (obj) obj->stream->state = seed;
}

int32_t web_inlets(const WebObject *obj) { return obj ? obj->inlets : 0; }

int32_t web_outlets(const WebObject *obj) { return obj ? obj->outlets : 0; }

int32_t web_float(WebObject *obj, int32_t inlet, double value) {
    return valid_inlet(obj, inlet) && hostcore::send_float(*obj, inlet, value);
}

int32_t web_int(WebObject *obj, int32_t inlet, int32_t value) {
    return valid_inlet(obj, inlet) && hostcore::send_int(*obj, inlet, value);
}

int32_t web_bang(WebObject *obj, int32_t inlet) { return valid_inlet(obj, inlet) && hostcore::send_bang(*obj, inlet); }

int32_t web_message(WebObject *obj, int32_t inlet, const char *name, int32_t argc, const double *args) {
    if (!name) return 0;
    std::vector<web::Atom> atoms;
    // Null args or an argc of 0 or less sends the bare message; numbers past the 256th are not
    // passed on.
    for (int32_t k = 0; args && k < argc && k < 256; ++k) atoms.push_back(web::Atom{web::Atom::Type::number, args[k], nullptr});
    return web::send_message(obj, inlet, name, atoms);
}

int32_t web_connect(WebObject *obj, int32_t inlet, float value) {
    if (!valid_inlet(obj, inlet) || !std::isfinite(value)) return 0;
    obj->connected_inlet[inlet] = 1;
    obj->constant[inlet] = value;
    obj->rewire = true;
    return 1;
}

int32_t web_disconnect(WebObject *obj, int32_t inlet) {
    if (!valid_inlet(obj, inlet)) return 0;
    // The old constant stays stored, but prepare fills an unconnected inlet with 0.
    obj->connected_inlet[inlet] = 0;
    obj->rewire = true;
    return 1;
}

void web_process(WebObject *obj) {
    if (!obj) return;
    web::prepare(obj);
    hostcore::perform(*obj);
}

float *web_outlet(WebObject *obj, int32_t outlet) {
    if (!obj || outlet < 0 || outlet >= obj->outlets) return nullptr;
    // Outlet vectors follow the inlets', as dsp laid them out. The pointer is into the object's
    // own memory, so it must not be used after web_object_free.
    return obj->vector(obj->inlets + outlet);
}

const char *web_console_take(void) {
    // After the swap, console holds the text handed out last time, which clear then drops. With
    // nothing posted since, the result is an empty string, not null.
    console_out.swap(console);
    console.clear();
    return console_out.c_str();
}

void *web_alloc(uint32_t size) { return std::malloc(size == 0 ? 1 : size); }

void web_free(void *block) { std::free(block); }

}  // extern "C"
