// The host functions of host_abi.h, as the stand-in host implements them.
// Every call is logged, so tests can read what a plug-in asked of its host.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "runtime.h"

using standin::Class;
using standin::Header;
using standin::Instance;
using standin::runtime;

namespace {


// Registration calls carry no handle of the class they fill, so it is taken from the runtime's
// context, which is set only while a plug-in's `main` runs. Outside that the call becomes a fault
// and the result is null, which each caller must test before storing anything.
Class *loading_class(const char *fn) {
    auto *ctx = runtime().context;
    if (!ctx || !ctx->loading) {
        runtime().fault(std::string(fn) + " called outside `main`");
        return nullptr;
    }
    return ctx->loading;
}

// The same for calls that belong to one object: the instance comes from the context, and null
// means the fault is already recorded.
Instance *current_instance(const char *fn) {
    auto *ctx = runtime().context;
    if (!ctx || !ctx->instance) {
        runtime().fault(std::string(fn) + " called outside a call into an object");
        return nullptr;
    }
    return ctx->instance;
}

// The instance that owns a record, read from the header the host wrote.
Instance *owner(void *obj, const char *fn) {
    if (!obj) {
        runtime().fault(std::string(fn) + " with a null object");
        return nullptr;
    }
    // The cast relies on the header lying at the very start of the record, where newobject writes
    // it. Only null is caught here, so `obj` must be a pointer that newobject returned.
    return static_cast<Header *>(obj)->owner;
}

void log(std::string line) { runtime().call_log().push_back(std::move(line)); }

// Addresses differ from run to run; writing only whether there was one keeps log lines comparable
// as exact text.
std::string pointer_text(const void *p) { return p ? "ptr" : "null"; }

}  // namespace

extern "C" {

void setup(void **class_var, void *(*ctor)(double), void (*dtor)(void *), int32_t record_size, void *menu,
           int32_t arg_type, ...) {
    // A null class is acted on only after the arguments are read and logged, so a misplaced setup
    // shows up in the call log as well as among the faults.
    Class *cls = loading_class("setup");
    // A record size of 64, no menu and the types 1, 4, 0 give "setup 64 null 1 4"; the closing 0
    // is not written.
    std::string line = "setup " + std::to_string(record_size) + " " + pointer_text(menu);
    std::vector<int32_t> types;
    va_list ap;
    va_start(ap, arg_type);
    // The list ends with 0; a list that runs on is cut at a sane length.
    for (int32_t t = arg_type; t != 0 && types.size() < 16; t = va_arg(ap, int32_t)) types.push_back(t);
    va_end(ap);
    // Appended piece by piece: g++ 12 at -O3 warns (-Wrestrict) on " " + string.
    for (int32_t t : types) line.append(" ").append(std::to_string(t));
    log(line);
    if (!cls) return;
    cls->class_var = class_var;
    cls->ctor = ctor;
    cls->dtor = dtor;
    cls->record_size = record_size;
    cls->menu = menu;
    cls->arg_types = types;
    // The transcript takes only calls that changed the class, whereas the call log takes refused
    // ones too.
    cls->transcript.push_back(line);
    // The plug-in receives the class as an opaque handle. It must hand the same pointer to
    // newobject, which compares it with the class being created.
    if (class_var) *class_var = cls;
}

void addmess(void (*handler)(void), const char *name, int32_t type, ...) {
    Class *cls = loading_class("addmess");
    va_list ap;
    va_start(ap, type);
    std::string line = std::string("addmess ") + (name ? name : "(null)") + " " + std::to_string(type);
    // A first type of 0 means there is no further argument, and reading one with va_arg would be
    // undefined. Otherwise up to 16 more are read until a 0: "set" with 1, 4, 0 logs "addmess set
    // 1 4".
    if (type != 0) {
        for (int32_t t = va_arg(ap, int32_t), k = 0; t != 0 && k < 16; t = va_arg(ap, int32_t), ++k)
            line.append(" ").append(std::to_string(t));
    }
    va_end(ap);
    log(line);
    if (!cls || !name) return;
    // Only the first type is stored with the handler; the rest survive only in the text.
    // Registering a name again replaces its handler, but the transcript keeps both lines.
    cls->messages[name] = standin::Method{handler, type};
    cls->transcript.push_back(line);
}

void addfloat(void (*handler)(void *obj, double value)) {
    log("addfloat");
    if (Class *cls = loading_class("addfloat")) {
        cls->on_float = handler;
        cls->transcript.push_back("addfloat");
    }
}

void addint(void (*handler)(void *obj, int32_t value)) {
    log("addint");
    if (Class *cls = loading_class("addint")) {
        cls->on_int = handler;
        cls->transcript.push_back("addint");
    }
}

void addbang(void (*handler)(void *obj)) {
    log("addbang");
    if (Class *cls = loading_class("addbang")) {
        cls->on_bang = handler;
        cls->transcript.push_back("addbang");
    }
}

void z_add_signalmethod(void) {
    log("z_add_signalmethod");
    if (Class *cls = loading_class("z_add_signalmethod")) {
        cls->signal_class = true;
        cls->transcript.push_back("z_add_signalmethod");
    }
}

void *newobject(void *cls_ptr) {
    log("newobject");
    Instance *inst = current_instance("newobject");
    if (!inst) return nullptr;
    auto *cls = static_cast<Class *>(cls_ptr);
    // The pointers are compared before `cls` is read through, so a null or foreign pointer ends in
    // a fault instead of a stray read.
    if (cls != &inst->cls()) {
        runtime().fault("newobject with a class that is not the one being created");
        return nullptr;
    }
    // Asked for after the class check, so a call with the wrong class does not use up a pending
    // refusal. Like a failed calloc below, it returns null without a fault.
    if (runtime().take_newobject_refusal()) return nullptr;
    // The cast keeps the comparison signed. Against a plain sizeof, a record size of -1 would turn
    // into a huge unsigned number and pass.
    if (cls->record_size < static_cast<int32_t>(sizeof(t_header))) {
        runtime().fault("record size below the header's 32 bytes");
        return nullptr;
    }
    void *record = std::calloc(1, static_cast<std::size_t>(cls->record_size));
    if (!record) return nullptr;
    auto *h = static_cast<Header *>(record);
    // The header must be filled before the record is returned, because the plug-in may pass it
    // straight on to z_dsp_setup or outlet_new, which find the instance through it.
    h->owner = inst;
    h->cls = cls;
    inst->adopt_record(record);
    return record;
}

void z_dsp_setup(void *obj, int32_t n_inlets) {
    log("z_dsp_setup " + std::to_string(n_inlets));
    if (Instance *inst = owner(obj, "z_dsp_setup")) inst->set_inlets(n_inlets < 0 ? 0 : n_inlets);
}

void *outlet_new(void *obj, const char *type) {
    log(std::string("outlet_new ") + (type ? type : "(null)"));
    Instance *inst = owner(obj, "outlet_new");
    if (!inst) return nullptr;
    inst->add_outlet(type ? type : "");
    // The object itself serves as the outlet's handle: it is not null, so a caller that tests the
    // result sees success.
    return obj;
}

float sys_getsr(void) {
    log("sys_getsr");
    return runtime().sample_rate();
}

void post(const char *fmt, ...) {
    char buffer[1024];
    va_list ap;
    va_start(ap, fmt);
    // Text beyond 1023 characters is cut, and the result is terminated either way.
    std::vsnprintf(buffer, sizeof buffer, fmt ? fmt : "", ap);
    va_end(ap);
    log(std::string("post ") + buffer);
    std::string source;
    if (auto *ctx = runtime().context) {
        if (ctx->instance)
            source = ctx->instance->cls().name;
        else if (ctx->loading)
            source = ctx->loading->name;
    }
    runtime().console_line(source, buffer);
}

void assist_string(int32_t resource, int32_t kind, int32_t number, int32_t first_inlet_text,
                   int32_t first_outlet_text, char *buffer) {
    log("assist_string " + std::to_string(resource) + " " + std::to_string(kind) + " " + std::to_string(number) +
        " " + std::to_string(first_inlet_text) + " " + std::to_string(first_outlet_text));
    if (!buffer) return;
    // The texts live in host resources this host does not have: it names them.
    // In 64 bits: whatever number a caller asks about, the sum cannot overflow.
    const int64_t text = int64_t{kind == 2 ? first_outlet_text : first_inlet_text} + number;
    // The caller's buffer must have room for 256 bytes. Kind 2 means an outlet and any other kind
    // an inlet: kind 1, number 2 and a first inlet text of 10 give "inlet 2, text 12".
    std::snprintf(buffer, 256, "%s %d, text %lld of resource %d", kind == 2 ? "outlet" : "inlet", number,
                  static_cast<long long>(text), resource);
}

void dsp_add(intptr_t *(*perform)(intptr_t *w), int32_t n, ...) {
    log("dsp_add " + std::to_string(n));
    Instance *inst = current_instance("dsp_add");
    Instance::Perform p{perform, {}};
    p.w.push_back(0);  // position 0 is the host's
    va_list ap;
    va_start(ap, n);
    // Each argument is read as an intptr_t, so callers must pass values of pointer width. With n =
    // 3, `w` ends up with four entries and the first argument is w[1].
    for (int32_t k = 0; k < n && k < 256; ++k) p.w.push_back(va_arg(ap, intptr_t));
    va_end(ap);
    // Without an instance the fault is already recorded; a null routine is dropped without one.
    if (inst && perform) inst->add_perform(std::move(p));
}

void z_dsp_free(void *obj) {
    log("z_dsp_free");
    if (Instance *inst = owner(obj, "z_dsp_free")) inst->detach();
}

void *t_getbytes(size_t size) {
    log("t_getbytes " + std::to_string(size));
    return runtime().getbytes(size);
}

void t_freebytes(void *block, size_t size) {
    log("t_freebytes " + std::to_string(size));
    runtime().freebytes(block, size);
}

// The optional extension: the options the instance was created with.
int32_t host_option(void *obj, const char *name) {
    log(std::string("host_option ") + (name ? name : "(null)"));
    Instance *inst = owner(obj, "host_option");
    if (!inst || !name) return 0;
    // An unknown name gets the same 0 as an option that is off, so a plug-in cannot tell the two
    // apart.
    if (std::strcmp(name, "rate_independent") == 0) return inst->options().rate_independent ? 1 : 0;
    return 0;
}

}  // extern "C"
