// The host functions of host_abi.h on Pd's API. What a plug-in's `main`
// registers is collected first and turned into one Pd class afterwards, since
// Pd wants the main signal inlet declared before the float method.
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

// The plug-in's view, under the names its references are bound to here.
#include "pd_host_rename.h"
#define t_signal host_signal
#include "host_abi.h"
#undef t_signal
#include "pd_host_unrename.h"
#include "host_header.h"
#include "library_line.h"

#include <m_pd.h>
extern "C" {
#include <m_imp.h>  // has no C++ guard of its own
}
#include <g_canvas.h>

namespace {

struct Wrap;

// One inlet from 1 up: a signal inlet whose messages come here.
struct InletProxy {
    t_pd pd;
    Wrap *owner;
    int32_t index;
};

struct Message {
    host_method_fn fn;
    int32_t type;
};

// What the plug-in registered, and the Pd classes built from it.
struct PluginClass {
    std::string name;
    bool loading = false;
    bool set_up = false;
    host_ctor_fn ctor = nullptr;
    host_dtor_fn dtor = nullptr;
    int32_t record_size = 0;
    bool takes_argument = false;
    std::map<std::string, Message> messages;
    host_float_fn on_float = nullptr;
    host_int_fn on_int = nullptr;
    host_bang_fn on_bang = nullptr;
    bool signal_class = false;
    t_class *pd_class = nullptr;
    t_class *proxy_class = nullptr;
};

PluginClass plugin;  // one plug-in per external

// The adapter's own view of the record's header: the Pd object that holds it.
using Header = HostHeader<Wrap, PluginClass>;

// Per-instance state that is not Pd's.
struct WrapState {
    void *record = nullptr;
    int32_t inlets = 1;  // as the plug-in declared them; Pd always has a leftmost one
    std::vector<InletProxy *> proxies;  // inlets 1 and up
    std::vector<t_float *> scalars;     // the scalar of inlet k, [0] unused
    std::vector<host_signal> records;
    std::vector<host_signal *> record_list;
    std::vector<int16_t> counts;
    std::vector<t_sample *> idle_vectors;  // of inlets 1 and up with no signal
    int32_t vector_length = 0;
    bool rate_independent = false;  // the creation flag -rate-independent
};

// The Pd object: Pd's header, the leftmost inlet's scalar, then, at
// record_offset, the plug-in's record of the size that setup named.
struct Wrap {
    t_object obj;
    t_float main_scalar;
    t_canvas *canvas;
    WrapState *state;
};

// Pd allocates objects with calloc, so this offset keeps the record as aligned
// as any allocation the plug-in could expect.
constexpr size_t record_offset =
    (sizeof(Wrap) + alignof(std::max_align_t) - 1) / alignof(std::max_align_t) * alignof(std::max_align_t);

Wrap *creating = nullptr;  // the object whose constructor runs
Wrap *in_dsp = nullptr;    // the object whose "dsp" method runs

// A number at inlet 1 and up only sets that inlet's scalar; this NaN (a payload
// of its own, so a NaN that a patch sends is still seen) marks "nothing new".
constexpr uint32_t no_number_bits = 0x7fd2a5a5u;

bool is_no_number(const t_float *p) {
    uint32_t bits;
    std::memcpy(&bits, p, sizeof bits);
    return bits == no_number_bits;
}

void set_no_number(t_float *p) { std::memcpy(p, &no_number_bits, sizeof no_number_bits); }

void set_inlet(Wrap *x, int32_t inlet) { static_cast<Header *>(x->state->record)->inlet = inlet; }

// Saturating, so every number has an integer: NaN gives 0.
int32_t to_int32(double v) {
    if (std::isnan(v)) return 0;
    if (v >= 2147483647.0) return INT32_MAX;
    if (v <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(v);
}

void deliver_number(Wrap *x, int32_t inlet, double value) {
    set_inlet(x, inlet);
    if (plugin.on_float)
        plugin.on_float(x->state->record, value);
    else if (plugin.on_int)
        plugin.on_int(x->state->record, to_int32(value));
}

// Numbers that arrived at inlets 1 and up since the last look, delivered
// before whatever comes next so that a patch's order of sending holds.
void deliver_pending_numbers(Wrap *x) {
    WrapState &s = *x->state;
    for (int32_t k = 1; k < static_cast<int32_t>(s.scalars.size()); ++k) {
        t_float *p = s.scalars[static_cast<size_t>(k)];
        if (!p || is_no_number(p)) continue;
        const double value = static_cast<double>(*p);
        set_no_number(p);
        deliver_number(x, k, value);
    }
}

void deliver_int(Wrap *x, int32_t inlet, t_float f) {
    deliver_pending_numbers(x);
    set_inlet(x, inlet);
    plugin.on_int(x->state->record, to_int32(static_cast<double>(f)));
}

void deliver_bang(Wrap *x, int32_t inlet) {
    deliver_pending_numbers(x);
    if (!plugin.on_bang) {
        pd_error(x, "%s: no method for 'bang'", plugin.name.c_str());
        return;
    }
    set_inlet(x, inlet);
    plugin.on_bang(x->state->record);
}

// A message's arguments as handed to a handler of free arguments.
struct HostAtom {
    int32_t type;  // 1 number, 2 symbol
    double number;
    const char *symbol;
};

void deliver_message(Wrap *x, int32_t inlet, t_symbol *s, int argc, t_atom *argv) {
    deliver_pending_numbers(x);
    if (s == gensym("int") && plugin.on_int) {
        set_inlet(x, inlet);
        plugin.on_int(x->state->record, to_int32(static_cast<double>(atom_getfloatarg(0, argc, argv))));
        return;
    }
    auto it = plugin.messages.find(s->s_name);
    if (it == plugin.messages.end() || it->second.type != HOST_A_GIMME) {
        pd_error(x, "%s: no method for '%s'", plugin.name.c_str(), s->s_name);
        return;
    }
    std::vector<HostAtom> atoms(static_cast<size_t>(argc));
    for (int i = 0; i < argc; ++i) {
        if (argv[i].a_type == A_SYMBOL)
            atoms[static_cast<size_t>(i)] = {2, 0.0, argv[i].a_w.w_symbol->s_name};
        else
            atoms[static_cast<size_t>(i)] = {1, static_cast<double>(atom_getfloat(&argv[i])), nullptr};
    }
    set_inlet(x, inlet);
    const int16_t count = static_cast<int16_t>(argc > INT16_MAX ? INT16_MAX : argc);
    reinterpret_cast<host_gimme_fn>(it->second.fn)(x->state->record, s->s_name, count,
                                                     atoms.empty() ? nullptr : atoms.data());
}

// --- methods of the Pd class ---

void wrap_float(Wrap *x, t_floatarg f) {
    deliver_pending_numbers(x);
    deliver_number(x, 0, static_cast<double>(f));
}

void wrap_bang(Wrap *x) { deliver_bang(x, 0); }

void wrap_int(Wrap *x, t_floatarg f) { deliver_int(x, 0, f); }

void wrap_message(Wrap *x, t_symbol *s, int argc, t_atom *argv) { deliver_message(x, 0, s, argc, argv); }

// Pd hands a signal inlet's messages to a "fwd" method: the selector first, then
// the arguments.
void proxy_fwd(InletProxy *p, t_symbol *, int argc, t_atom *argv) {
    if (argc < 1 || argv[0].a_type != A_SYMBOL) return;
    t_symbol *selector = argv[0].a_w.w_symbol;
    if (selector == &s_bang)
        deliver_bang(p->owner, p->index);
    else
        deliver_message(p->owner, p->index, selector, argc - 1, argv + 1);
}

// Runs before the plug-in's perform routine. Pd has just copied each idle
// inlet's scalar, the NaN marker, into its vector: an inlet without a signal
// carries zeros instead.
t_int *pending_numbers_perform(t_int *w) {
    auto *x = reinterpret_cast<Wrap *>(w[1]);
    deliver_pending_numbers(x);
    const WrapState &s = *x->state;
    for (t_sample *v : s.idle_vectors) std::fill(v, v + s.vector_length, t_sample{0});
    return w + 2;
}

// Pd does not tell "dsp" which inlets have a signal: count the canvas's
// connections from signal outlets into this object's signal inlets.
void count_connections(Wrap *x, int16_t *inlet_counts, int32_t inlets, int16_t *outlet_counts, int32_t outlets) {
    if (!x->canvas) return;
    t_linetraverser t;
    linetraverser_start(&t, x->canvas);
    while (linetraverser_next(&t)) {
        if (!obj_issignaloutlet(t.tr_ob, t.tr_outno)) continue;
        if (t.tr_ob2 == &x->obj && obj_issignalinlet(&x->obj, t.tr_inno)) {
            const int k = obj_siginletindex(&x->obj, t.tr_inno);
            if (k >= 0 && k < inlets && inlet_counts[k] < INT16_MAX) ++inlet_counts[k];
        }
        if (t.tr_ob == &x->obj) {
            const int k = obj_sigoutletindex(&x->obj, t.tr_outno);
            if (k >= 0 && k < outlets && outlet_counts[k] < INT16_MAX) ++outlet_counts[k];
        }
    }
}

void wrap_dsp(Wrap *x, t_signal **sp) {
    WrapState &s = *x->state;
    auto it = plugin.messages.find("dsp");
    if (it == plugin.messages.end() || !s.record) return;
    deliver_pending_numbers(x);  // numbers sent before the change of connections come first
    const int32_t inlets = s.inlets;
    const int32_t pd_inlets = obj_nsiginlets(&x->obj);
    const int32_t outlets = obj_nsigoutlets(&x->obj);
    const size_t total = static_cast<size_t>(inlets + outlets);
    s.records.assign(total, host_signal{});
    s.record_list.assign(total, nullptr);
    s.counts.assign(total, 0);
    for (int32_t k = 0; k < inlets + outlets; ++k) {
        const t_signal *sig = k < inlets ? (k < pd_inlets ? sp[k] : nullptr) : sp[pd_inlets + (k - inlets)];
        host_signal &r = s.records[static_cast<size_t>(k)];
        if (sig) r = host_signal{sig->s_n, sig->s_vec, sig->s_sr};
        s.record_list[static_cast<size_t>(k)] = &r;
    }
    count_connections(x, s.counts.data(), inlets, s.counts.data() + inlets, outlets);
    s.idle_vectors.clear();
    s.vector_length = pd_inlets > 0 ? sp[0]->s_n : 0;
    for (int32_t k = 1; k < inlets && k < pd_inlets; ++k)
        if (s.counts[static_cast<size_t>(k)] == 0 && sp[k]->s_n == s.vector_length) s.idle_vectors.push_back(sp[k]->s_vec);
    dsp_add(pending_numbers_perform, 1, x);
    in_dsp = x;
    reinterpret_cast<host_dsp_fn>(it->second.fn)(s.record, s.record_list.data(), s.counts.data());
    in_dsp = nullptr;
}

void release(Wrap *x) {
    WrapState *s = x->state;
    if (!s) return;
    if (s->record && plugin.dtor) plugin.dtor(s->record);
    for (InletProxy *p : s->proxies) pd_free(&p->pd);
    delete s;
    x->state = nullptr;
}

void wrap_free(Wrap *x) { release(x); }

// The creation arguments: flags of this host first, then the plug-in's one
// optional number, as Pd would read it for a class that takes one (a symbol
// in its place is refused; what follows it is not read).
struct Creation {
    bool ok = true;
    bool rate_independent = false;
    t_float argument = 0;
};

Creation read_creation(int argc, const t_atom *argv) {
    Creation c;
    int k = 0;
    for (; k < argc && argv[k].a_type == A_SYMBOL && argv[k].a_w.w_symbol->s_name[0] == '-'; ++k) {
        if (std::strcmp(argv[k].a_w.w_symbol->s_name, "-rate-independent") == 0) {
            c.rate_independent = true;
        } else {
            pd_error(nullptr, "%s: unknown flag %s (the one flag is -rate-independent)", plugin.name.c_str(),
                     argv[k].a_w.w_symbol->s_name);
            c.ok = false;
        }
    }
    if (k < argc && plugin.takes_argument) {
        if (argv[k].a_type == A_FLOAT) {
            c.argument = argv[k].a_w.w_float;
        } else {
            pd_error(nullptr, "%s: bad creation argument (a number, after any flags)", plugin.name.c_str());
            c.ok = false;
        }
    }
    return c;
}

void *wrap_new(t_symbol *, int argc, t_atom *argv) {
    const Creation creation = read_creation(argc, argv);
    if (!creation.ok) return nullptr;
    const t_float argument = creation.argument;
    auto *x = reinterpret_cast<Wrap *>(pd_new(plugin.pd_class));
    x->state = new WrapState;
    x->state->rate_independent = creation.rate_independent;
    x->canvas = canvas_getcurrent();
    Wrap *outer = creating;
    creating = x;
    void *record = plugin.ctor ? plugin.ctor(static_cast<double>(argument)) : nullptr;
    creating = outer;
    if (!record || record != x->state->record) {
        if (record) pd_error(x, "%s: the constructor returned a record the host did not give", plugin.name.c_str());
        // A constructor that gave up has no destructor to run.
        x->state->record = nullptr;
        pd_free(&x->obj.ob_pd);
        return nullptr;
    }
    WrapState &s = *x->state;
    s.scalars.assign(static_cast<size_t>(s.inlets), nullptr);
    for (int32_t k = 1; k < s.inlets; ++k) {
        t_float *p = obj_findsignalscalar(&x->obj, k);
        if (p) set_no_number(p);
        s.scalars[static_cast<size_t>(k)] = p;
    }
    return x;
}

// Pd keeps every method as one generic function type and calls it with the
// arguments its type list names.
template <typename To, typename From>
To pd_fn(From f) {
    return reinterpret_cast<To>(reinterpret_cast<void (*)(void)>(f));
}

void build_class() {
    // Any arguments: the host's flags come before the plug-in's number.
    plugin.pd_class = class_new(gensym(plugin.name.c_str()), pd_fn<t_newmethod>(wrap_new),
                                pd_fn<t_method>(wrap_free),
                                record_offset + static_cast<size_t>(plugin.record_size), CLASS_DEFAULT, A_GIMME,
                                A_NULL);
    if (plugin.signal_class) CLASS_MAINSIGNALIN(plugin.pd_class, Wrap, main_scalar);
    if (plugin.on_float || plugin.on_int)
        class_addfloat(plugin.pd_class, pd_fn<t_method>(wrap_float));
    if (plugin.on_bang) class_addbang(plugin.pd_class, pd_fn<t_method>(wrap_bang));
    if (plugin.on_int)
        class_addmethod(plugin.pd_class, pd_fn<t_method>(wrap_int), gensym("int"), A_FLOAT, A_NULL);
    for (const auto &[name, m] : plugin.messages) {
        if (name == "dsp" && m.type == HOST_A_CANT && plugin.signal_class)
            class_addmethod(plugin.pd_class, pd_fn<t_method>(wrap_dsp), gensym("dsp"), A_CANT, A_NULL);
        else if (m.type == HOST_A_GIMME)
            class_addmethod(plugin.pd_class, pd_fn<t_method>(wrap_message), gensym(name.c_str()),
                            A_GIMME, A_NULL);
    }
    const std::string proxy_name = plugin.name + " inlet";
    plugin.proxy_class = class_new(gensym(proxy_name.c_str()), nullptr, nullptr, sizeof(InletProxy), CLASS_PD, A_NULL);
    class_addmethod(plugin.proxy_class, pd_fn<t_method>(proxy_fwd), gensym("fwd"), A_GIMME, A_NULL);
}

// The object that owns a record the plug-in hands back, or null.
Wrap *owner(void *obj, const char *fn) {
    auto *h = static_cast<Header *>(obj);
    if (!h || h->cls != &plugin || !h->owner) {
        pd_error(nullptr, "%s: %s with an object the host did not create", plugin.name.c_str(), fn);
        return nullptr;
    }
    return h->owner;
}

// The plug-ins have one console call for every kind of line. In Pd a line
// that a failure gives is shown as an error or a warning, and the routine
// ones (every new voice, every clearing bang) at the verbose level, out of
// the way of a patch's own printing.
void console_line(Wrap *x, const char *line) {
    static const char *const errors[] = {"out of memory"};
    static const char *const warnings[] = {"Unsupported", "defaulting"};
    for (const char *e : errors)
        if (std::strstr(line, e)) {
            pd_error(x, "%s", line);
            return;
        }
    for (const char *w : warnings)
        if (std::strstr(line, w)) {
            logpost(x, PD_NORMAL, "warning: %s", line);
            return;
        }
    logpost(x, PD_VERBOSE, "%s", line);
}

bool check_loading(const char *fn) {
    if (plugin.loading) return true;
    pd_error(nullptr, "%s: %s called outside the plug-in's main", plugin.name.c_str(), fn);
    return false;
}

}  // namespace

extern "C" {

// Called by each external's setup function with its object's name.
void pdhost_load(const char *object_name, int (*plugin_main)(void)) {
    pd_library_line();
    plugin.name = object_name;
    plugin.loading = true;
    plugin_main();
    plugin.loading = false;
    if (!plugin.set_up) {
        pd_error(nullptr, "%s: the plug-in registered no class", object_name);
        return;
    }
    build_class();
}

void pdhost_setup(void **class_var, void *(*ctor)(double), void (*dtor)(void *), int32_t record_size, void *,
                  int32_t arg_type, ...) {
    if (!check_loading("setup")) return;
    va_list ap;
    va_start(ap, arg_type);
    // The list ends with 0; one that runs on is cut at a sane length.
    int n = 0;
    for (int32_t t = arg_type; t != HOST_A_END && n < 16; t = va_arg(ap, int32_t), ++n) {
        if (t == HOST_A_DEFLONG)
            plugin.takes_argument = true;
        else
            pd_error(nullptr, "%s: creation argument type %d is not known", plugin.name.c_str(), t);
    }
    va_end(ap);
    if (record_size < static_cast<int32_t>(sizeof(t_header))) {
        pd_error(nullptr, "%s: record size %d is below the header's 32 bytes", plugin.name.c_str(), record_size);
        return;
    }
    plugin.ctor = ctor;
    plugin.dtor = dtor;
    plugin.record_size = record_size;
    plugin.set_up = true;
    if (class_var) *class_var = &plugin;
}

void pdhost_addmess(void (*handler)(void), const char *name, int32_t type, ...) {
    if (!check_loading("addmess") || !name || !handler) return;
    if (type != HOST_A_GIMME && type != HOST_A_CANT) {
        pd_error(nullptr, "%s: message '%s' has type %d, which is not known", plugin.name.c_str(), name, type);
        return;
    }
    plugin.messages[name] = Message{handler, type};
}

void pdhost_addfloat(void (*handler)(void *obj, double value)) {
    if (check_loading("addfloat")) plugin.on_float = handler;
}

void pdhost_addint(void (*handler)(void *obj, int32_t value)) {
    if (check_loading("addint")) plugin.on_int = handler;
}

void pdhost_addbang(void (*handler)(void *obj)) {
    if (check_loading("addbang")) plugin.on_bang = handler;
}

void pdhost_z_add_signalmethod(void) {
    if (check_loading("z_add_signalmethod")) plugin.signal_class = true;
}

void *pdhost_newobject(void *cls) {
    if (cls != &plugin || !creating || creating->state->record) {
        pd_error(nullptr, "%s: newobject outside the class's constructor", plugin.name.c_str());
        return nullptr;
    }
    void *record = reinterpret_cast<char *>(creating) + record_offset;
    std::memset(record, 0, static_cast<size_t>(plugin.record_size));
    auto *h = static_cast<Header *>(record);
    h->owner = creating;
    h->cls = &plugin;
    creating->state->record = record;
    return record;
}

void pdhost_z_dsp_setup(void *obj, int32_t n_inlets) {
    Wrap *x = owner(obj, "z_dsp_setup");
    if (!x) return;
    WrapState &s = *x->state;
    if (!s.proxies.empty()) {
        pd_error(x, "%s: z_dsp_setup called twice", plugin.name.c_str());
        return;
    }
    s.inlets = n_inlets < 1 ? 1 : n_inlets;
    // Every inlet takes signals and numbers. From inlet 1 up, Pd keeps a number
    // as the inlet's scalar (polled, see above) and hands other messages to
    // the destination's "fwd" method: a proxy per inlet, which knows its index.
    for (int32_t k = 1; k < s.inlets; ++k) {
        auto *p = reinterpret_cast<InletProxy *>(pd_new(plugin.proxy_class));
        p->owner = x;
        p->index = k;
        inlet_new(&x->obj, &p->pd, &s_signal, &s_signal);
        s.proxies.push_back(p);
    }
}

void *pdhost_outlet_new(void *obj, const char *type) {
    Wrap *x = owner(obj, "outlet_new");
    if (!x) return nullptr;
    const bool signal = type && std::strcmp(type, "signal") == 0;
    return outlet_new(&x->obj, signal ? &s_signal : nullptr);
}

float pdhost_sys_getsr(void) { return static_cast<float>(sys_getsr()); }

void pdhost_post(const char *fmt, ...) {
    char line[1024];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(line, sizeof line, fmt ? fmt : "", ap);
    va_end(ap);
    console_line(creating, line);
}

void pdhost_assist_string(int32_t, int32_t kind, int32_t number, int32_t, int32_t, char *buffer) {
    // Pd shows no assistance; the text names the inlet or outlet.
    if (buffer) std::snprintf(buffer, 256, "%s %d", kind == 2 ? "outlet" : "inlet", number);
}

void pdhost_dsp_add(intptr_t *(*perform)(intptr_t *w), int32_t n, ...) {
    if (!in_dsp || !perform || n < 0) {
        pd_error(nullptr, "%s: dsp_add outside the \"dsp\" method", plugin.name.c_str());
        return;
    }
    std::vector<t_int> args(static_cast<size_t>(n) + 1);
    va_list ap;
    va_start(ap, n);
    for (int32_t k = 0; k < n; ++k) args[static_cast<size_t>(k)] = va_arg(ap, t_int);
    va_end(ap);
    dsp_addv(perform, n, args.data());
}

void pdhost_z_dsp_free(void *obj) {
    // Pd takes a deleted object out of its signal chain itself.
    owner(obj, "z_dsp_free");
}

void *pdhost_t_getbytes(size_t size) { return getbytes(size); }

void pdhost_t_freebytes(void *block, size_t size) {
    if (block) freebytes(block, size);
}

// The optional extension: the object's creation flags.
int32_t pdhost_host_option(void *obj, const char *name) {
    Wrap *x = owner(obj, "host_option");
    if (!x || !name) return 0;
    return std::strcmp(name, "rate_independent") == 0 && x->state->rate_independent ? 1 : 0;
}

}  // extern "C"
