// The host functions, under the names the plug-in's references are bound to
// at build time, and the adapter's side of them.
#include "lv2_object.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "lv2_host_rename.h"
#define t_signal host_signal
#include "host_abi.h"
#undef t_signal
#include "lv2_host_unrename.h"

#include "console_queue.h"
#include "host_header.h"

namespace {

struct Message {
    const char *name;
    host_method_fn fn;
    int32_t type;
};

constexpr int max_messages = 16;

// What the plug-in's `main` registered.
struct PluginClass {
    const char *name = "plug-in";
    bool loading = false;
    bool set_up = false;
    bool signal_class = false;
    host_ctor_fn ctor = nullptr;
    host_dtor_fn dtor = nullptr;
    int32_t record_size = 0;
    Message messages[max_messages] = {};
    int message_count = 0;
    host_float_fn on_float = nullptr;
    host_int_fn on_int = nullptr;
    host_bang_fn on_bang = nullptr;
};

PluginClass plugin;
std::once_flag loaded;

using Header = HostHeader<Lv2Object, PluginClass>;

// Constructors run at instantiate, which LV2 allows on any thread: what they
// call back belongs to the object of this thread's constructor.
thread_local Lv2Object *creating = nullptr;
thread_local float creating_rate = 0.0f;
thread_local Lv2Object *in_dsp = nullptr;

const Message *find_message(const char *name) {
    for (int i = 0; i < plugin.message_count; ++i)
        if (std::strcmp(plugin.messages[i].name, name) == 0) return &plugin.messages[i];
    return nullptr;
}

void complain(const char *what) { std::fprintf(stderr, "[%s] host: %s\n", plugin.name, what); }

Lv2Object *owner(void *obj) {
    auto *h = static_cast<Header *>(obj);
    if (!h || h->cls != &plugin || !h->owner) return nullptr;
    return h->owner;
}

void set_inlet(Lv2Object &o, int32_t inlet) { static_cast<Header *>(o.record)->inlet = inlet; }

// Saturating, so every number has an integer: NaN gives 0.
int32_t to_int32(double v) {
    if (std::isnan(v)) return 0;
    if (v >= 2147483647.0) return INT32_MAX;
    if (v <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(v);
}

}  // namespace

bool lv2obj_load(const char *name, int (*plugin_main)(void)) {
    console_queue_start();
    std::call_once(loaded, [&] {
        plugin.name = name;
        plugin.loading = true;
        plugin_main();
        plugin.loading = false;
    });
    return plugin.set_up && plugin.signal_class;
}

bool lv2obj_new(Lv2Object &o, float rate, bool rate_independent) {
    o = Lv2Object{};
    o.inlets = 0;
    o.rate = rate;
    o.rate_independent = rate_independent;
    if (!plugin.set_up || !plugin.ctor) return false;
    Lv2Object *outer = creating;
    const float outer_rate = creating_rate;
    creating = &o;
    creating_rate = rate;
    void *record = plugin.ctor(0.0);
    creating = outer;
    creating_rate = outer_rate;
    if (!record || record != o.record) {
        if (record) complain("the constructor returned a record the host did not give");
        std::free(o.record);  // a constructor that gave up has no destructor to run
        o.record = nullptr;
        return false;
    }
    return true;
}

void lv2obj_free(Lv2Object &o) {
    if (!o.record) return;
    if (plugin.dtor) plugin.dtor(o.record);
    std::free(o.record);
    o.record = nullptr;
    o.chain_size = 0;
}

void lv2obj_dsp(Lv2Object &o, float *const *vectors, int32_t n) {
    const Message *m = find_message("dsp");
    if (!o.record || !m || m->type != HOST_A_CANT) return;
    const int32_t total = o.inlets + o.outlets;
    for (int32_t k = 0; k < total; ++k) {
        o.signals[k] = t_signal{n, vectors[k], o.rate};
        o.signal_list[k] = &o.signals[k];
        o.connected[k] = 0;
    }
    o.chain_size = 0;
    in_dsp = &o;
    reinterpret_cast<host_dsp_fn>(m->fn)(o.record, o.signal_list, o.connected);
    in_dsp = nullptr;
    o.vector_length = n;
}

void lv2obj_perform(Lv2Object &o) {
    for (int32_t i = 0; i < o.chain_size; ++i) o.chain[i].fn(o.chain[i].w);
}

void lv2obj_number(Lv2Object &o, int32_t inlet, double value) {
    if (!o.record) return;
    set_inlet(o, inlet);
    if (plugin.on_float)
        plugin.on_float(o.record, value);
    else if (plugin.on_int)
        plugin.on_int(o.record, to_int32(value));
}

void lv2obj_bang(Lv2Object &o, int32_t inlet) {
    if (!o.record || !plugin.on_bang) return;
    set_inlet(o, inlet);
    plugin.on_bang(o.record);
}

void lv2obj_message(Lv2Object &o, const char *name) {
    const Message *m = find_message(name);
    if (!o.record || !m || m->type != HOST_A_GIMME) return;
    set_inlet(o, 0);
    reinterpret_cast<host_gimme_fn>(m->fn)(o.record, name, 0, nullptr);
}

extern "C" {

void lv2host_setup(void **class_var, void *(*ctor)(double), void (*dtor)(void *), int32_t record_size, void *,
                   int32_t, ...) {
    if (!plugin.loading) return complain("setup outside the plug-in's main");
    if (record_size < static_cast<int32_t>(sizeof(t_header))) return complain("record size below the header's");
    plugin.ctor = ctor;
    plugin.dtor = dtor;
    plugin.record_size = record_size;
    plugin.set_up = true;
    if (class_var) *class_var = &plugin;
}

void lv2host_addmess(void (*handler)(void), const char *name, int32_t type, ...) {
    if (!plugin.loading || !handler || !name) return;
    if (plugin.message_count == max_messages) return complain("too many messages");
    plugin.messages[plugin.message_count++] = Message{name, handler, type};
}

void lv2host_addfloat(void (*handler)(void *, double)) {
    if (plugin.loading) plugin.on_float = handler;
}

void lv2host_addint(void (*handler)(void *, int32_t)) {
    if (plugin.loading) plugin.on_int = handler;
}

void lv2host_addbang(void (*handler)(void *)) {
    if (plugin.loading) plugin.on_bang = handler;
}

void lv2host_z_add_signalmethod(void) {
    if (plugin.loading) plugin.signal_class = true;
}

void *lv2host_newobject(void *cls) {
    if (cls != &plugin || !creating || creating->record) {
        complain("newobject outside the class's constructor");
        return nullptr;
    }
    void *record = std::calloc(1, static_cast<size_t>(plugin.record_size));
    if (!record) return nullptr;
    auto *h = static_cast<Header *>(record);
    h->owner = creating;
    h->cls = &plugin;
    creating->record = record;
    return record;
}

void lv2host_z_dsp_setup(void *obj, int32_t n_inlets) {
    Lv2Object *o = owner(obj);
    if (!o) return complain("z_dsp_setup with an object the host did not create");
    // One signal slot stays free for each outlet the object may add.
    o->inlets = n_inlets < 0 ? 0 : (n_inlets > lv2obj_max_signals / 2 ? lv2obj_max_signals / 2 : n_inlets);
}

void *lv2host_outlet_new(void *obj, const char *type) {
    Lv2Object *o = owner(obj);
    if (!o || !type || std::strcmp(type, "signal") != 0) return nullptr;
    if (o->inlets + o->outlets == lv2obj_max_signals) return nullptr;
    ++o->outlets;
    return o;
}

float lv2host_sys_getsr(void) { return creating ? creating_rate : 44100.0f; }

void lv2host_post(const char *fmt, ...) {
    char line[1024];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(line, sizeof line, fmt ? fmt : "", ap);
    va_end(ap);
    console_queue_line(plugin.name, line);
}

void lv2host_assist_string(int32_t, int32_t kind, int32_t number, int32_t, int32_t, char *buffer) {
    if (buffer) std::snprintf(buffer, 256, "%s %d", kind == 2 ? "outlet" : "inlet", number);
}

void lv2host_dsp_add(intptr_t *(*perform)(intptr_t *), int32_t n, ...) {
    Lv2Object *o = in_dsp;
    if (!o || !perform || n < 0 || n > lv2obj_max_args || o->chain_size == lv2obj_max_performs)
        return complain("dsp_add outside \"dsp\" or beyond what the adapter holds");
    Lv2Perform &p = o->chain[o->chain_size++];
    p.fn = perform;
    p.n = n;
    p.w[0] = 0;
    va_list ap;
    va_start(ap, n);
    for (int32_t k = 0; k < n; ++k) p.w[k + 1] = va_arg(ap, intptr_t);
    va_end(ap);
}

int32_t lv2host_host_option(void *obj, const char *name) {
    const Lv2Object *o = owner(obj);
    if (!o || !name) return 0;
    return std::strcmp(name, "rate_independent") == 0 && o->rate_independent ? 1 : 0;
}

void lv2host_z_dsp_free(void *) {}  // the object leaves its chain with lv2obj_free

void *lv2host_t_getbytes(size_t size) { return std::malloc(size ? size : 1); }

void lv2host_t_freebytes(void *block, size_t) { std::free(block); }

}  // extern "C"
