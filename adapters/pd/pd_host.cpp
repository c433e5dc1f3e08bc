// The host core on Pd: a Pd class built from what the plug-in's `main`
// registered, its records inside Pd's objects, an inlet proxy per inlet from
// 1 up, Pd's own connection counts, and the core's perform list run from one
// routine in Pd's chain.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

// The core's view, under the names the plug-in's references are bound to here.
#include "pd_host_rename.h"
#define t_signal host_signal
#include "host_core.h"
#undef t_signal
#include "pd_host_unrename.h"
#include "library_line.h"
#include "pd_creation.h"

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

struct WrapState {
    hostcore::Object object;
    bool rate_independent;                 // the creation flag -rate-independent
    std::vector<InletProxy *> proxies;     // inlets 1 and up
    std::vector<t_float *> scalars;        // the scalar of inlet k, [0] unused
    std::vector<t_sample *> idle_vectors;  // of inlets 1 and up with no signal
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

hostcore::Class plugin;  // one plug-in per external
bool takes_argument = false;
t_class *pd_class = nullptr;
t_class *proxy_class = nullptr;

const hostcore::Backend backend = {
    [](std::size_t size, hostcore::Object *) { return getbytes(size); },
    [](void *block, std::size_t size, hostcore::Object *) {
        if (block) freebytes(block, size);
    },
    [](hostcore::Object &o, std::size_t size) -> void * {
        void *record = static_cast<char *>(o.user) + record_offset;
        std::memset(record, 0, size);
        return record;
    },
    [](hostcore::Object &, void *) {},  // Pd frees the object around it
    [](const hostcore::Class *, bool from_host, const char *text) {
        if (from_host)
            pd_error(nullptr, "%s: %s", plugin.name.c_str(), text);
        else if (const hostcore::Object *o = hostcore::current())
            pd_console_line(&static_cast<const Wrap *>(o->user)->obj, text);
        else
            pd_console_line(nullptr, text);
    },
    [](const hostcore::Class *, const char *what) { pd_error(nullptr, "%s: %s", plugin.name.c_str(), what); },
    [] { return static_cast<float>(sys_getsr()); },
    [](const hostcore::Object &o, const char *name) -> int32_t {
        const auto *x = static_cast<const Wrap *>(o.user);
        return std::strcmp(name, "rate_independent") == 0 && x->state->rate_independent ? 1 : 0;
    },
    nullptr,
    nullptr,
};

// A number at inlet 1 and up only sets that inlet's scalar; this NaN (a payload
// of its own, so a NaN that a patch sends is still seen) marks "nothing new".
constexpr uint32_t no_number_bits = 0x7fd2a5a5u;

bool is_no_number(const t_float *p) {
    uint32_t bits;
    std::memcpy(&bits, p, sizeof bits);
    return bits == no_number_bits;
}

void set_no_number(t_float *p) { std::memcpy(p, &no_number_bits, sizeof no_number_bits); }

// Numbers that arrived at inlets 1 and up since the last look, delivered
// before whatever comes next so that a patch's order of sending holds.
void deliver_pending_numbers(Wrap *x) {
    WrapState &s = *x->state;
    for (int32_t k = 1; k < static_cast<int32_t>(s.scalars.size()); ++k) {
        t_float *p = s.scalars[static_cast<size_t>(k)];
        if (!p || is_no_number(p)) continue;
        const double value = static_cast<double>(*p);
        set_no_number(p);
        hostcore::send_number(s.object, k, value, false);
    }
}

void deliver_message(Wrap *x, int32_t inlet, t_symbol *s, int argc, t_atom *argv) {
    deliver_pending_numbers(x);
    hostcore::Object &o = x->state->object;
    if (s == gensym("int") && plugin.on_int) {
        hostcore::send_int(o, inlet, hostcore::to_int32(static_cast<double>(atom_getfloatarg(0, argc, argv))));
        return;
    }
    if (s == &s_bang) {
        if (!hostcore::send_bang(o, inlet, false)) pd_error(x, "%s: no method for 'bang'", plugin.name.c_str());
        return;
    }
    std::vector<hostcore::Atom> atoms(static_cast<size_t>(argc));
    for (int i = 0; i < argc; ++i) {
        if (argv[i].a_type == A_SYMBOL)
            atoms[static_cast<size_t>(i)] = {hostcore::Atom::Type::symbol, 0.0, argv[i].a_w.w_symbol->s_name};
        else
            atoms[static_cast<size_t>(i)] = {hostcore::Atom::Type::number, static_cast<double>(atom_getfloat(&argv[i])),
                                             nullptr};
    }
    if (!hostcore::send_message(o, inlet, s->s_name, argc, atoms.data(), false))
        pd_error(x, "%s: no method for '%s'", plugin.name.c_str(), s->s_name);
}

// --- methods of the Pd class ---

void wrap_float(Wrap *x, t_floatarg f) {
    deliver_pending_numbers(x);
    hostcore::send_number(x->state->object, 0, static_cast<double>(f), false);
}

void wrap_bang(Wrap *x) { deliver_message(x, 0, &s_bang, 0, nullptr); }

void wrap_int(Wrap *x, t_floatarg f) {
    t_atom a;
    SETFLOAT(&a, f);
    deliver_message(x, 0, gensym("int"), 1, &a);
}

void wrap_message(Wrap *x, t_symbol *s, int argc, t_atom *argv) { deliver_message(x, 0, s, argc, argv); }

// Pd hands a signal inlet's messages to a "fwd" method: the selector first, then
// the arguments.
void proxy_fwd(InletProxy *p, t_symbol *, int argc, t_atom *argv) {
    if (argc < 1 || argv[0].a_type != A_SYMBOL) return;
    deliver_message(p->owner, p->index, argv[0].a_w.w_symbol, argc - 1, argv + 1);
}

// Pd has just copied each idle inlet's scalar, the NaN marker, into its
// vector: an inlet without a signal carries zeros instead. Then the plug-in's
// perform routines.
t_int *wrap_perform(t_int *w) {
    auto *x = reinterpret_cast<Wrap *>(w[1]);
    deliver_pending_numbers(x);
    WrapState &s = *x->state;
    for (t_sample *v : s.idle_vectors) std::fill(v, v + s.object.vector_length, t_sample{0});
    hostcore::perform(s.object);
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
    hostcore::Object &o = s.object;
    deliver_pending_numbers(x);  // numbers sent before the change of connections come first
    const int32_t pd_inlets = obj_nsiginlets(&x->obj);
    float *vectors[hostcore::max_signals] = {};
    int16_t counts[hostcore::max_signals] = {};
    for (int32_t k = 0; k < o.inlets + o.outlets; ++k)
        vectors[k] = k < o.inlets ? (k < pd_inlets ? sp[k]->s_vec : nullptr) : sp[pd_inlets + (k - o.inlets)]->s_vec;
    count_connections(x, counts, o.inlets, counts + o.inlets, o.outlets);
    const int32_t n = sp[0]->s_n;
    s.idle_vectors.clear();
    for (int32_t k = 1; k < o.inlets && k < pd_inlets; ++k)
        if (counts[k] == 0 && sp[k]->s_n == n) s.idle_vectors.push_back(sp[k]->s_vec);
    if (hostcore::dsp(o, static_cast<float>(sp[0]->s_sr), n, vectors, counts)) dsp_add(wrap_perform, 1, x);
}

void wrap_free(Wrap *x) {
    WrapState *s = x->state;
    if (!s) return;
    hostcore::destroy(s->object);
    for (InletProxy *p : s->proxies) pd_free(&p->pd);
    delete s;
    x->state = nullptr;
}

void *wrap_new(t_symbol *, int argc, t_atom *argv) {
    const PdCreation creation = pd_read_creation(plugin.name.c_str(), takes_argument, argc, argv);
    if (!creation.ok) return nullptr;
    auto *x = reinterpret_cast<Wrap *>(pd_new(pd_class));
    x->state = new WrapState{};
    x->canvas = canvas_getcurrent();
    WrapState &s = *x->state;
    s.rate_independent = creation.rate_independent;
    if (!hostcore::create(s.object, plugin, static_cast<double>(creation.argument), static_cast<float>(sys_getsr()),
                          x)) {
        pd_free(&x->obj.ob_pd);
        return nullptr;
    }
    // Every inlet takes signals and numbers. From inlet 1 up, Pd keeps a number
    // as the inlet's scalar (polled, see above) and hands other messages to
    // the destination's "fwd" method: a proxy per inlet, which knows its index.
    s.scalars.assign(static_cast<size_t>(std::max(s.object.inlets, 1)), nullptr);
    for (int32_t k = 1; k < s.object.inlets; ++k) {
        auto *p = reinterpret_cast<InletProxy *>(pd_new(proxy_class));
        p->owner = x;
        p->index = k;
        inlet_new(&x->obj, &p->pd, &s_signal, &s_signal);
        s.proxies.push_back(p);
        t_float *scalar = obj_findsignalscalar(&x->obj, k);
        if (scalar) set_no_number(scalar);
        s.scalars[static_cast<size_t>(k)] = scalar;
    }
    for (int32_t k = 0; k < s.object.outlets; ++k)
        outlet_new(&x->obj, s.object.signal_outlet[k] ? &s_signal : nullptr);
    return x;
}

// Pd keeps every method as one generic function type and calls it with the
// arguments its type list names.
template <typename To, typename From>
To pd_fn(From f) {
    return reinterpret_cast<To>(reinterpret_cast<void (*)(void)>(f));
}

void build_class() {
    for (int32_t t : plugin.arg_types) {
        if (t == HOST_A_DEFLONG)
            takes_argument = true;
        else
            pd_error(nullptr, "%s: creation argument type %d is not known", plugin.name.c_str(), t);
    }
    pd_class = class_new(gensym(plugin.name.c_str()), pd_fn<t_newmethod>(wrap_new), pd_fn<t_method>(wrap_free),
                         record_offset + static_cast<size_t>(plugin.record_size), CLASS_DEFAULT, A_GIMME,
                         A_NULL);  // any arguments: the host's flags come before the plug-in's number
    if (plugin.signal_class) CLASS_MAINSIGNALIN(pd_class, Wrap, main_scalar);
    if (plugin.on_float || plugin.on_int) class_addfloat(pd_class, pd_fn<t_method>(wrap_float));
    if (plugin.on_bang) class_addbang(pd_class, pd_fn<t_method>(wrap_bang));
    if (plugin.on_int) class_addmethod(pd_class, pd_fn<t_method>(wrap_int), gensym("int"), A_FLOAT, A_NULL);
    for (const hostcore::Method &m : plugin.messages) {
        if (m.name == "dsp" && m.type == HOST_A_CANT && plugin.signal_class)
            class_addmethod(pd_class, pd_fn<t_method>(wrap_dsp), gensym("dsp"), A_CANT, A_NULL);
        else if (m.type == HOST_A_GIMME)
            class_addmethod(pd_class, pd_fn<t_method>(wrap_message), gensym(m.name.c_str()), A_GIMME, A_NULL);
        else if (m.type != HOST_A_CANT)
            pd_error(nullptr, "%s: message '%s' has type %d, which is not known", plugin.name.c_str(),
                     m.name.c_str(), m.type);
    }
    const std::string proxy_name = plugin.name + " inlet";
    proxy_class = class_new(gensym(proxy_name.c_str()), nullptr, nullptr, sizeof(InletProxy), CLASS_PD, A_NULL);
    class_addmethod(proxy_class, pd_fn<t_method>(proxy_fwd), gensym("fwd"), A_GIMME, A_NULL);
}

}  // namespace

// Called by each external's setup function with its object's name.
extern "C" void pdhost_load(const char *object_name, int (*plugin_main)(void)) {
    pd_library_line();
    hostcore::use(backend);
    plugin.name = object_name;
    if (!hostcore::load(plugin, plugin_main)) {
        pd_error(nullptr, "%s: the plug-in registered no class", object_name);
        return;
    }
    build_class();
}
