// The host functions of host_abi.h inside a WebAssembly module, and the C API
// that JavaScript drives one plug-in's objects with. Everything runs on the
// one thread that calls the API, as the host interface expects.
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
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

using web::Class;

Class the_class;
bool main_ran = false;

// The host's part of the 32-byte header.
struct HostHeader {
    WebObject *object;
    Class *cls;
    unsigned char spare[8];
    int32_t inlet;
    unsigned char rest[12];
};
static_assert(sizeof(HostHeader) == sizeof(t_header));
static_assert(offsetof(HostHeader, inlet) == offsetof(t_header, inlet));

bool loading = false;           // inside `main`
WebObject *creating = nullptr;  // inside the constructor
WebObject *in_dsp = nullptr;    // inside "dsp"
float creation_rate = 44100.0f;
bool next_rate_independent = true;  // for the objects created from now on

std::string console;       // lines not yet taken
std::string console_out;   // the text handed out last

// Calls into the plug-in name their source on the console; the host's own are "host".
const char *current_source = "host";

void console_line(const char *source, const char *text) {
    console += '[';
    console += source;
    console += "] ";
    console += text;
    console += '\n';
}

WebObject *owner(void *obj) { return obj ? static_cast<HostHeader *>(obj)->object : nullptr; }

void set_inlet(WebObject *obj, int32_t inlet) { static_cast<HostHeader *>(obj->record)->inlet = inlet; }

#ifdef WEB_RANDOM_STATE
// The object's stream in place of the module's generator for the call.
struct Stream {
    RandomStreamScope scope;
    explicit Stream(WebObject *obj) : scope(WEB_RANDOM_STATE(), *obj->stream) {}
};
#endif

// Sets the console source for one call into the object, and its stream.
struct Call {
    const char *saved;
#ifdef WEB_RANDOM_STATE
    std::optional<Stream> stream;
#endif
    explicit Call(WebObject *obj = nullptr) : saved(current_source) {
        current_source = WEB_CLASS_NAME;
#ifdef WEB_RANDOM_STATE
        if (obj) stream.emplace(obj);
#else
        (void)obj;
#endif
    }
    ~Call() { current_source = saved; }
    Call(const Call &) = delete;
    Call &operator=(const Call &) = delete;
};

bool valid_inlet(const WebObject *obj, int32_t inlet) { return obj && inlet >= 0 && inlet < obj->inlets; }

// A number, integer or bang to an inlet: 1 when the class has its handler.
template <typename Handler, typename... Value>
int32_t deliver(WebObject *obj, int32_t inlet, Handler handler, const char *what, Value... value) {
    if (!valid_inlet(obj, inlet)) return 0;
    if (!handler) {
        console_line("host", (the_class.name + ": no method for " + what).c_str());
        return 0;
    }
    Call call(obj);
    set_inlet(obj, inlet);
    handler(obj->record, value...);
    return 1;
}

}  // namespace

namespace web {

const Class *plugin_class() {
    if (!main_ran) {
        main_ran = true;
        the_class.name = WEB_CLASS_NAME;
        loading = true;
        {
            Call call;
            __original_main();
        }
        loading = false;
    }
    return the_class.registered ? &the_class : nullptr;
}

void host_post(const std::string &text) { console_line("host", text.c_str()); }

void console_plain(const std::string &text) {
    console += text;
    console += '\n';
}

int32_t send_message(WebObject *obj, int32_t inlet, const std::string &name, const std::vector<Atom> &args) {
    if (!valid_inlet(obj, inlet)) return 0;
    auto it = the_class.messages.find(name);
    if (it == the_class.messages.end() || it->second.type != HOST_A_GIMME) {
        host_post(the_class.name + ": no method for '" + name + "'");
        return 0;
    }
    Call call(obj);
    set_inlet(obj, inlet);
    const auto count = static_cast<int16_t>(args.size() > 32767 ? 32767 : args.size());
    reinterpret_cast<host_gimme_fn>(it->second.fn)(obj->record, name.c_str(), count,
                                                    args.empty() ? nullptr : args.data());
    return 1;
}

void dsp(WebObject *obj) {
    auto it = the_class.messages.find("dsp");
    obj->rewire = false;
    obj->performs.clear();
    if (it == the_class.messages.end()) return;
    const std::size_t total = static_cast<std::size_t>(obj->inlets + obj->outlets);
    std::vector<t_signal *> records(total);
    std::vector<int16_t> counts(total, 1);  // every outlet is heard
    for (std::size_t k = 0; k < total; ++k) {
        obj->signals[k] = t_signal{web_quantum, obj->vector(static_cast<int32_t>(k)), obj->sample_rate};
        records[k] = &obj->signals[k];
        if (k < static_cast<std::size_t>(obj->inlets)) counts[k] = obj->connected[k];
    }
    std::fill(obj->vectors.begin(), obj->vectors.end(), 0.0f);
    Call call(obj);
    in_dsp = obj;
    reinterpret_cast<host_dsp_fn>(it->second.fn)(obj->record, records.data(), counts.data());
    in_dsp = nullptr;
}

void perform(WebObject *obj) {
    Call call(obj);
    for (WebObject::Perform &p : obj->performs) {
        intptr_t *w = p.w.data();
        if (p.fn(w) != w + p.w.size()) host_post(the_class.name + ": perform routine returned a wrong address");
    }
}

}  // namespace web

// ---------------------------------------------------------------- host functions

extern "C" {

void setup(void **class_var, void *(*ctor)(double), void (*dtor)(void *), int32_t record_size, void *, int32_t,
           ...) {
    if (!loading || record_size < static_cast<int32_t>(sizeof(t_header))) return;
    the_class.ctor = ctor;
    the_class.dtor = dtor;
    the_class.record_size = record_size;
    the_class.registered = ctor != nullptr;
    if (class_var) *class_var = &the_class;
}

void addmess(void (*handler)(void), const char *name, int32_t type, ...) {
    if (loading && name) the_class.messages[name] = web::Method{handler, type};
}

void addfloat(void (*handler)(void *obj, double value)) {
    if (loading) the_class.on_float = handler;
}

void addint(void (*handler)(void *obj, int32_t value)) {
    if (loading) the_class.on_int = handler;
}

void addbang(void (*handler)(void *obj)) {
    if (loading) the_class.on_bang = handler;
}

void z_add_signalmethod(void) {}

void *newobject(void *cls) {
    if (!creating || cls != &the_class || creating->record) return nullptr;
    void *record = std::calloc(1, static_cast<std::size_t>(the_class.record_size));
    if (!record) return nullptr;
    auto *h = static_cast<HostHeader *>(record);
    h->object = creating;
    h->cls = &the_class;
    creating->record = record;
    return record;
}

void z_dsp_setup(void *obj, int32_t n_inlets) {
    // An inlet count beyond any plug-in's needs is kept sane.
    if (WebObject *o = owner(obj)) o->inlets = n_inlets < 0 ? 0 : (n_inlets > 64 ? 64 : n_inlets);
}

void *outlet_new(void *obj, const char *) {
    WebObject *o = owner(obj);
    if (!o || o->outlets >= 64) return nullptr;
    ++o->outlets;
    return obj;
}

float sys_getsr(void) { return creation_rate; }

void post(const char *fmt, ...) {
    char buffer[1024];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buffer, sizeof buffer, fmt ? fmt : "", ap);
    va_end(ap);
    console_line(current_source, buffer);
}

void assist_string(int32_t, int32_t kind, int32_t number, int32_t first_inlet_text, int32_t first_outlet_text,
                   char *buffer) {
    if (buffer)
        std::snprintf(buffer, 256, "%s %d (text %d)", kind == 2 ? "outlet" : "inlet", number,
                      (kind == 2 ? first_outlet_text : first_inlet_text) + number);
}

void dsp_add(intptr_t *(*perform)(intptr_t *w), int32_t n, ...) {
    if (!in_dsp || !perform || n < 0 || n > 256) return;
    WebObject::Perform p{perform, {}};
    p.w.push_back(0);  // position 0 is the host's
    va_list ap;
    va_start(ap, n);
    for (int32_t k = 0; k < n; ++k) p.w.push_back(va_arg(ap, intptr_t));
    va_end(ap);
    in_dsp->performs.push_back(std::move(p));
}

void z_dsp_free(void *obj) {
    if (WebObject *o = owner(obj)) o->performs.clear();
}

void *t_getbytes(size_t size) { return std::calloc(1, size == 0 ? 1 : size); }

void t_freebytes(void *block, size_t) { std::free(block); }

// The optional extension: the form the object was created in.
int32_t host_option(void *obj, const char *name) {
    const WebObject *o = owner(obj);
    if (!o || !name) return 0;
    return std::strcmp(name, "rate_independent") == 0 && o->rate_independent ? 1 : 0;
}

// ---------------------------------------------------------------- C API

const char *web_class_name(void) { return WEB_CLASS_NAME; }

WebObject *web_object_new(float sample_rate) {
    const Class *cls = web::plugin_class();
    if (!cls || !(sample_rate > 0.0f) || !std::isfinite(sample_rate)) return nullptr;
    auto *obj = new WebObject;
    obj->sample_rate = sample_rate;
    obj->rate_independent = next_rate_independent;
    creation_rate = sample_rate;
    creating = obj;
    void *record = nullptr;
    {
        Call call(obj);  // a model that seeds its generator seeds the object's stream
        record = cls->ctor(0.0);
    }
    creating = nullptr;
    if (!record || record != obj->record) {
        // A constructor that gave up has no destructor to run.
        std::free(obj->record);
        delete obj;
        return nullptr;
    }
    const auto inlets = static_cast<std::size_t>(obj->inlets);
    obj->connected.assign(inlets, 0);
    obj->constant.assign(inlets, 0.0f);
    obj->vectors.assign((inlets + static_cast<std::size_t>(obj->outlets)) * web_quantum, 0.0f);
    obj->signals.assign(inlets + static_cast<std::size_t>(obj->outlets), t_signal{});
    return obj;
}

void web_object_free(WebObject *obj) {
    if (!obj) return;
    if (the_class.dtor) {
        Call call(obj);
        the_class.dtor(obj->record);
    }
    std::free(obj->record);
    delete obj;
}

void web_rate_independent(int32_t on) { next_rate_independent = on != 0; }

void web_object_seed(WebObject *obj, uint32_t seed) {
    if (obj) obj->stream->state = seed;
}

int32_t web_inlets(const WebObject *obj) { return obj ? obj->inlets : 0; }

int32_t web_outlets(const WebObject *obj) { return obj ? obj->outlets : 0; }

int32_t web_float(WebObject *obj, int32_t inlet, double value) {
    return deliver(obj, inlet, the_class.on_float, "float", value);
}

int32_t web_int(WebObject *obj, int32_t inlet, int32_t value) {
    return deliver(obj, inlet, the_class.on_int, "int", value);
}

int32_t web_bang(WebObject *obj, int32_t inlet) { return deliver(obj, inlet, the_class.on_bang, "bang"); }

int32_t web_message(WebObject *obj, int32_t inlet, const char *name, int32_t argc, const double *args) {
    if (!name) return 0;
    std::vector<web::Atom> atoms;
    for (int32_t k = 0; args && k < argc && k < 256; ++k) atoms.push_back(web::Atom{1, args[k], nullptr});
    return web::send_message(obj, inlet, name, atoms);
}

int32_t web_connect(WebObject *obj, int32_t inlet, float value) {
    if (!valid_inlet(obj, inlet) || !std::isfinite(value)) return 0;
    obj->connected[static_cast<std::size_t>(inlet)] = 1;
    obj->constant[static_cast<std::size_t>(inlet)] = value;
    obj->rewire = true;
    return 1;
}

int32_t web_disconnect(WebObject *obj, int32_t inlet) {
    if (!valid_inlet(obj, inlet)) return 0;
    obj->connected[static_cast<std::size_t>(inlet)] = 0;
    obj->rewire = true;
    return 1;
}

void web_process(WebObject *obj) {
    if (!obj) return;
    if (obj->rewire) web::dsp(obj);
    for (int32_t k = 0; k < obj->inlets; ++k) {
        const float v = obj->connected[static_cast<std::size_t>(k)] ? obj->constant[static_cast<std::size_t>(k)] : 0.0f;
        std::fill(obj->vector(k), obj->vector(k) + web_quantum, v);
    }
    web::perform(obj);
}

float *web_outlet(WebObject *obj, int32_t outlet) {
    if (!obj || outlet < 0 || outlet >= obj->outlets) return nullptr;
    return obj->vector(obj->inlets + outlet);
}

const char *web_console_take(void) {
    console_out.swap(console);
    console.clear();
    return console_out.c_str();
}

void *web_alloc(uint32_t size) { return std::malloc(size == 0 ? 1 : size); }

void web_free(void *block) { std::free(block); }

}  // extern "C"
