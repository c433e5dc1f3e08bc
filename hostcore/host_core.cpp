// The host core and the host functions of host_abi.h over it. A front-end
// whose process already has functions of these names (Pd) compiles this file
// with HOSTCORE_RENAME naming a header that gives them the names the plug-in's
// references were bound to.
#include "host_core.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace hostcore {

namespace {

// Runs a plug-in on a host's behalf: it calls the plug-in's entry points and serves the functions
// the plug-in calls back. Each call in goes through a Scope, which notes in this thread's context
// which class or object is running; host functions such as newobject and dsp_add read that context
// to learn whom they concern and whether they may act now. The usual order is use, load, create,
// dsp, perform, destroy, where dsp refills the chain that perform walks. This pointer is shared by
// all threads and followed without a null check, so use comes first.
const Backend *backend = nullptr;

// What this thread is doing in the plug-in, so that host functions know whom a
// call concerns. Per thread: LV2 hosts create objects on any thread.
// Trivial, so that the thread's copy needs no constructor run at first use.
struct Context {
    Class *loading;  // inside `main`
    Object *object;  // inside a call into this object
    bool creating;   // ... its constructor
    bool in_dsp;     // ... its "dsp"
};
thread_local Context context;

// Sets this thread's context for one call into the plug-in; the thread's
// context is looked up once, since in a shared library each lookup is a call.
class Scope {
public:
    explicit Scope(Object *o, bool creating = false, bool in_dsp = false) : ctx_(context), saved_(ctx_), object_(o) {
        ctx_ = Context{nullptr, o, creating, in_dsp};
        // Runs after the context is set, and `leave` runs before it is restored, so both hooks see
        // `o` as the current object.
        if (backend->enter) entered_ = backend->enter(*o);
    }
    explicit Scope(Class *loading) : ctx_(context), saved_(ctx_) { ctx_ = Context{loading, nullptr, false, false}; }
    ~Scope() {
        if (object_ && backend->leave) backend->leave(*object_, entered_);
        // Putting back the saved copy, not an empty one, lets calls nest: if a call into A leads
        // to one into B, A is current again when B returns.
        ctx_ = saved_;
    }
    Scope(const Scope &) = delete;
    Scope &operator=(const Scope &) = delete;

private:
    Context &ctx_;
    Context saved_;
    Object *object_ = nullptr;
    uint64_t entered_ = 0;
};

void fault(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void fault(const char *fmt, ...) {
    char text[256];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    backend->fault(current_class(), text);
}

Class *loading_class(const char *fn) {
    if (!context.loading) fault("%s called outside `main`", fn);
    return context.loading;
}

// The object of a record the plug-in passes, or null after a fault.
Object *object_of(void *obj, const char *fn) {
    Object *o = owner(obj);
    if (!o) fault("%s with an object the host did not create", fn);
    return o;
}

void set_inlet(Object &o, int32_t inlet) { static_cast<Header *>(o.record)->inlet = inlet; }

// Shared path of the float, int and bang deliveries. An object without a record gives false
// silently; the console line is for a missing handler only.
template <class Handler, class... Args>
bool deliver(Object &o, Handler handler, const char *what, bool say_missing, int32_t inlet, Args... args) {
    if (!o.record) return false;
    if (!handler) {
        if (say_missing) host_line(o.cls, "%s: no method for %s", o.cls->name.c_str(), what);
        return false;
    }
    Scope scope(&o);
    // The handler learns its inlet from the header alone, so this must come before the call.
    set_inlet(o, inlet);
    handler(o.record, args...);
    return true;
}

void read_types(std::vector<int32_t> &types, int32_t first, va_list ap) {
    // The list ends with 0; one that runs on is cut at a sane length.
    for (int32_t t = first; t != HOST_A_END && types.size() < max_arg_types; t = va_arg(ap, int32_t))
        types.push_back(t);
}

}  // namespace

void use(const Backend &b) { backend = &b; }

// A type other than 0 must match too: send_message asks for HOST_A_GIMME, so a "dsp" or "assist"
// registered as HOST_A_CANT cannot be reached by sending its name.
host_method_fn Class::method(const char *message, int32_t type) const {
    for (const Method &m : messages)
        if (m.name == message && (type == 0 || m.type == type)) return m.fn;
    return nullptr;
}

int32_t to_int32(double v) {
    // NaN compares false with both bounds and would reach the cast, which is undefined for it.
    // Other values in range lose their fraction: 3.7 gives 3, -2.7 gives -2.
    if (std::isnan(v)) return 0;
    if (v >= 2147483647.0) return INT32_MAX;
    if (v <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(v);
}

void host_line(const Class *cls, const char *fmt, ...) {
    char text[1024];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    backend->console(cls, true, text);
}

bool load(Class &cls, int (*plugin_main)(void)) {
    {
        Scope scope(&cls);
        plugin_main();
    }
    // What `main` returns is ignored; a constructor stored by setup is the sign of success.
    return cls.ctor != nullptr;
}

Object *owner(void *record) {
    auto *h = static_cast<Header *>(record);
    // The link must hold both ways: the header names an object, and that object names this record
    // and the same class. The header is read first, so a non-null `record` must point to at least
    // 32 readable bytes.
    if (!h || !h->object || h->object->record != record || h->object->cls != h->cls) return nullptr;
    return h->object;
}

Object *current() { return context.object; }

const Class *current_class() { return context.loading ? context.loading : context.object ? context.object->cls : nullptr; }

bool create(Object &o, Class &cls, double argument, float rate, void *user) {
    // Clearing forgets a record `o` still holds without releasing it, so an object in use goes
    // through destroy first.
    o = Object{};
    o.cls = &cls;
    o.rate = rate;
    o.user = user;
    if (!cls.ctor) return false;
    void *record = nullptr;
    {
        Scope scope(&o, true);
        record = cls.ctor(argument);
    }
    // The constructor must return the very record that newobject stored in `o`. Null without a
    // newobject record is a plain refusal and raises no fault.
    if (record && record == o.record) return true;
    if (record) fault("%s: the constructor returned a record the host did not give", cls.name.c_str());
    else if (o.record) fault("%s: the constructor dropped the record it was given", cls.name.c_str());
    // A constructor that gave up has no destructor to run.
    if (o.record) backend->free_record(o, o.record);
    o.record = nullptr;
    return false;
}

void destroy(Object &o) {
    if (!o.record) return;
    {
        Scope scope(&o);
        // Runs while the record is still linked, so the destructor can pass it to host functions
        // such as z_dsp_free. Clearing the pointer afterwards makes a second destroy do nothing.
        if (o.cls->dtor) o.cls->dtor(o.record);
    }
    backend->free_record(o, o.record);
    o.record = nullptr;
    o.chain_size = 0;
}

bool send_float(Object &o, int32_t inlet, double value, bool say_missing) {
    return deliver(o, o.cls->on_float, "float", say_missing, inlet, value);
}

bool send_int(Object &o, int32_t inlet, int32_t value, bool say_missing) {
    return deliver(o, o.cls->on_int, "int", say_missing, inlet, value);
}

bool send_bang(Object &o, int32_t inlet, bool say_missing) {
    return deliver(o, o.cls->on_bang, "bang", say_missing, inlet);
}

bool send_number(Object &o, int32_t inlet, double value, bool say_missing) {
    if (!o.record) return false;
    // With neither handler the number goes to send_float, so the console line says "float".
    if (o.cls->on_float || !o.cls->on_int) return send_float(o, inlet, value, say_missing);
    return send_int(o, inlet, to_int32(value), say_missing);
}

bool send_message(Object &o, int32_t inlet, const char *name, int32_t argc, const Atom *argv, bool say_missing) {
    if (!o.record || !name) return false;
    const host_method_fn fn = o.cls->method(name, HOST_A_GIMME);
    if (!fn) {
        if (say_missing) host_line(o.cls, "%s: no method for '%s'", o.cls->name.c_str(), name);
        return false;
    }
    Scope scope(&o);
    set_inlet(o, inlet);
    // The handler takes a 16-bit count: 40000 arguments are cut to 32767, and a negative count
    // becomes 0 with a null `argv`.
    const auto count = static_cast<int16_t>(argc < 0 ? 0 : argc > INT16_MAX ? INT16_MAX : argc);
    reinterpret_cast<host_gimme_fn>(fn)(o.record, name, count, count ? argv : nullptr);
    return true;
}

bool assist(Object &o, int32_t kind, int32_t number, char *buffer) {
    const host_method_fn fn = o.record ? o.cls->method("assist") : nullptr;
    if (!fn) return false;
    std::memset(buffer, 0, 512);
    Scope scope(&o);
    reinterpret_cast<host_assist_fn>(fn)(o.record, nullptr, kind, number, buffer);
    // Ends the text even if the handler filled all 512 bytes.
    buffer[511] = '\0';
    return true;
}

bool dsp(Object &o, float sr, int32_t n, float *const *vectors, const int16_t *counts) {
    if (!o.record || n < 0) return false;
    const int32_t total = o.inlets + o.outlets;
    for (int32_t k = 0; k < total; ++k) {
        // `vectors` and `counts` need an entry for each inlet, then each outlet: with 2 inlets and
        // 1 outlet, index 2 is the outlet.
        o.signals[k] = t_signal{n, vectors[k], sr};
        o.signal_list[k] = &o.signals[k];
        o.connected[k] = counts ? counts[k] : int16_t{0};
    }
    // Emptied before "dsp" runs, so that a rebuild replaces the routines instead of adding to
    // them. A class without "dsp" is left with an empty chain, but with the new rate and vector
    // length.
    o.chain_size = 0;
    o.rate = sr;
    o.vector_length = n;
    const host_method_fn fn = o.cls->method("dsp");
    if (!fn) return false;
    Scope scope(&o, false, true);
    reinterpret_cast<host_dsp_fn>(fn)(o.record, o.signal_list, o.connected);
    return true;
}

void perform(Object &o) {
    Scope scope(&o);
    for (int32_t i = 0; i < o.chain_size; ++i) {
        Perform &p = o.chain[i];
        // A routine returns the address just past its arguments: with n = 3 they fill w[1] to
        // w[3], and the result must be w + 4. A wrong address is reported and the next routine
        // still runs, as the loop goes by index.
        if (p.fn(p.w) != p.w + p.n + 1) fault("%s: perform routine returned a wrong address", o.cls->name.c_str());
    }
}

void call(Object &o, void (*fn)(void *), void *arg) {
    Scope scope(&o);
    fn(arg);
}

}  // namespace hostcore

// ---------------------------------------------------------------- host functions

#ifdef HOSTCORE_RENAME
#include HOSTCORE_RENAME
#endif

using namespace hostcore;

extern "C" {

void setup(void **class_var, void *(*ctor)(double), void (*dtor)(void *), int32_t record_size, void *menu,
           int32_t arg_type, ...) {
    Class *cls = loading_class("setup");
    if (!cls) return;
    std::vector<int32_t> types;
    va_list ap;
    va_start(ap, arg_type);
    // The named `arg_type` is the list's first entry; when it is 0, no variable argument is read.
    read_types(types, arg_type, ap);
    va_end(ap);
    // Checked before any field is written, so a refused setup leaves the class as it was.
    if (record_size < static_cast<int32_t>(sizeof(t_header))) {
        fault("%s: record size %d is below the header's 32 bytes", cls->name.c_str(), record_size);
        return;
    }
    cls->class_var = class_var;
    cls->ctor = ctor;
    cls->dtor = dtor;
    cls->record_size = record_size;
    cls->menu = menu;
    cls->arg_types = types;
    // The plug-in later passes this pointer to newobject, which compares it with the object's
    // class.
    if (class_var) *class_var = cls;
}

void addmess(void (*handler)(void), const char *name, int32_t type, ...) {
    Class *cls = loading_class("addmess");
    if (!cls || !name || !handler) return;
    // A name is held once: registering it again replaces handler and type in place. Only the first
    // type code is kept.
    for (Method &m : cls->messages)
        if (m.name == name) {
            m = Method{name, handler, type};
            return;
        }
    cls->messages.push_back(Method{name, handler, type});
}

void addfloat(void (*handler)(void *obj, double value)) {
    if (Class *cls = loading_class("addfloat")) cls->on_float = handler;
}

void addint(void (*handler)(void *obj, int32_t value)) {
    if (Class *cls = loading_class("addint")) cls->on_int = handler;
}

void addbang(void (*handler)(void *obj)) {
    if (Class *cls = loading_class("addbang")) cls->on_bang = handler;
}

void z_add_signalmethod(void) {
    if (Class *cls = loading_class("z_add_signalmethod")) cls->signal_class = true;
}

void *newobject(void *cls) {
    Object *o = context.object;
    // Allowed only inside the constructor, for the class being created, and once per object.
    if (!o || !context.creating || cls != o->cls || o->record) {
        fault("newobject outside the class's constructor");
        return nullptr;
    }
    void *record = backend->new_record(*o, static_cast<std::size_t>(o->cls->record_size));
    if (!record) return nullptr;
    auto *h = static_cast<Header *>(record);
    // The record now points back at the Object, which must therefore stay at its address until
    // destroy.
    h->object = o;
    h->cls = o->cls;
    o->record = record;
    return record;
}

// Negative counts become 0 and large ones are cut to 16, so a request for 20 inlets gets 16.
void z_dsp_setup(void *obj, int32_t n_inlets) {
    Object *o = object_of(obj, "z_dsp_setup");
    if (!o) return;
    // One signal slot stays free for each outlet the object may add.
    o->inlets = n_inlets < 0 ? 0 : n_inlets > max_signals / 2 ? max_signals / 2 : n_inlets;
}

void *outlet_new(void *obj, const char *type) {
    Object *o = object_of(obj, "outlet_new");
    if (!o) return nullptr;
    if (o->inlets + o->outlets == max_signals) {
        fault("%s: more outlets than the host holds", o->cls->name.c_str());
        return nullptr;
    }
    // A null `type` counts as a non-signal outlet. The object's own record is returned in place of
    // a separate outlet handle.
    o->signal_outlet[o->outlets++] = type && std::strcmp(type, "signal") == 0;
    return obj;
}

// A constructor gets the rate given to create, "dsp" the one given to dsp; inside `main` there is
// no object, so the backend answers.
float sys_getsr(void) { return context.object ? context.object->rate : backend->sample_rate(); }

void post(const char *fmt, ...) {
    char text[1024];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(text, sizeof text, fmt ? fmt : "", ap);
    va_end(ap);
    backend->console(current_class(), false, text);
}

void assist_string(int32_t resource, int32_t kind, int32_t number, int32_t first_inlet_text,
                   int32_t first_outlet_text, char *buffer) {
    if (!buffer) return;
    // The texts live in host resources no host here has: it names them. In 64
    // bits, whatever number a caller asks about, the sum cannot overflow.
    const int64_t text = int64_t{kind == 2 ? first_outlet_text : first_inlet_text} + number;
    // For example, kind 2, number 1 and first_outlet_text 5 give "outlet 1, text 6". At most 256
    // bytes are written, the final zero included.
    std::snprintf(buffer, 256, "%s %d, text %lld of resource %d", kind == 2 ? "outlet" : "inlet", number,
                  static_cast<long long>(text), resource);
}

void dsp_add(intptr_t *(*perform)(intptr_t *w), int32_t n, ...) {
    Object *o = context.in_dsp ? context.object : nullptr;
    if (!o || !perform || n < 0 || n > max_args || o->chain_size == max_performs) {
        fault("dsp_add outside \"dsp\" or beyond what the host holds");
        return;
    }
    Perform &p = o->chain[o->chain_size++];
    p.fn = perform;
    p.n = n;
    p.w[0] = 0;
    va_list ap;
    va_start(ap, n);
    // Each argument is read at pointer width, so the caller must pass each as an intptr_t.
    for (int32_t k = 0; k < n; ++k) p.w[k + 1] = va_arg(ap, intptr_t);
    va_end(ap);
}

void z_dsp_free(void *obj) {
    if (Object *o = object_of(obj, "z_dsp_free")) {
        o->chain_size = 0;
        o->detached = true;
    }
}

// The backend gets the running object, or null inside `main`, and so can tie the block to it.
void *t_getbytes(size_t size) { return backend->getbytes(size, context.object); }

void t_freebytes(void *block, size_t size) { backend->freebytes(block, size, context.object); }

// Usable in a constructor once newobject has returned, because the record is linked to its object
// by then.
int32_t host_option(void *obj, const char *name) {
    Object *o = object_of(obj, "host_option");
    if (!o || !name || !backend->option) return 0;
    return backend->option(*o, name);
}

}  // extern "C"
