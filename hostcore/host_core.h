// The host side of the plug-in interface, once for every host: the class a
// plug-in's `main` registers, objects with their header, delivery of numbers,
// integers, bangs and messages, a fixed-capacity signal chain and perform
// list, "dsp" and perform calls. A host supplies a Backend for what differs:
// memory, the console, the default sample rate and faults.
//
// After an object is created the core allocates nothing; memory the plug-in
// asks for goes to the backend.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host_abi.h"

namespace hostcore {

constexpr int max_signals = 32;   // inlets and outlets of one object
constexpr int max_args = 32;      // dsp_add arguments of one perform routine
constexpr int max_performs = 8;   // perform routines one "dsp" may add
constexpr int max_arg_types = 16; // of setup's and addmess's type lists

struct Object;
struct Class;

// What a host does its own way. Every member is set but the last three, which
// may be null; the core calls them on the thread of the call into the plug-in.
struct Backend {
    // t_getbytes / t_freebytes; `current` is the object whose call asked, or null.
    void *(*getbytes)(std::size_t size, Object *current);
    void (*freebytes)(void *block, std::size_t size, Object *current);
    // The record of a new object, zero-filled, or null; and its release.
    void *(*new_record)(Object &o, std::size_t size);
    void (*free_record)(Object &o, void *record);
    // One console line: from the object `o` (null outside any object), or the
    // host's own words about it when `from_host`.
    void (*console)(const Class *cls, bool from_host, const char *text);
    // A call the plug-in should not have made; the call is ignored.
    void (*fault)(const Class *cls, const char *what);
    // sys_getsr outside any object's call.
    float (*sample_rate)();
    // host_option's answer for `o`; null: every option is 0.
    int32_t (*option)(const Object &o, const char *name);
    // Around each call into `o`, when set: what the call takes of the host
    // that is the object's own (the web's random streams). `enter` returns
    // what `leave` is to give back.
    uint64_t (*enter)(Object &o);
    void (*leave)(Object &o, uint64_t entered);
};

// Installs the backend; before any other call.
void use(const Backend &backend);

struct Method {
    std::string name;
    host_method_fn fn = nullptr;
    int32_t type = 0;
};

// A registered class. The front-end owns it and names it before `load`.
struct Class {
    std::string name;
    void **class_var = nullptr;
    host_ctor_fn ctor = nullptr;
    host_dtor_fn dtor = nullptr;
    int32_t record_size = 0;
    void *menu = nullptr;
    std::vector<int32_t> arg_types;
    std::vector<Method> messages;
    host_float_fn on_float = nullptr;
    host_int_fn on_int = nullptr;
    host_bang_fn on_bang = nullptr;
    bool signal_class = false;
    void *user = nullptr;  // the front-end's

    // The handler of a message of `type` (0: any type), or null.
    host_method_fn method(const char *message, int32_t type = 0) const;
};

// A message argument as type-8 handlers receive it.
struct Atom {
    enum class Type : int32_t { number = 1, symbol = 2 } type = Type::number;
    double number = 0.0;
    const char *symbol = nullptr;
};

struct Perform {
    host_perform_fn fn;
    int32_t n;
    intptr_t w[max_args + 1];  // w[0] is the host's
};

// One object: its record, its signal chain and the host's bookkeeping of it.
struct Object {
    Class *cls;
    void *record;
    void *user;  // the front-end's
    int32_t inlets;
    int32_t outlets;
    bool signal_outlet[max_signals];
    float rate;           // sys_getsr during its calls; the chain's rate after "dsp"
    int32_t vector_length;  // of the chain built last; 0 before any "dsp"
    t_signal signals[max_signals];
    t_signal *signal_list[max_signals];
    int16_t connected[max_signals];  // inlets, then outlets
    Perform chain[max_performs];
    int32_t chain_size;
    bool detached;  // z_dsp_free has run
};

// The host's view of the 32-byte header: its object and class, then the inlet.
// The pointers sit in 8-byte slots so that the inlet stays at bytes 16 to 19
// with 32-bit pointers too.
struct Header {
    union {
        Object *object;
        uint64_t object_slot;
    };
    union {
        Class *cls;
        uint64_t cls_slot;
    };
    int32_t inlet;
    unsigned char rest[12];
};
static_assert(sizeof(Header) == sizeof(t_header));
static_assert(offsetof(Header, inlet) == offsetof(t_header, inlet));

// Runs the plug-in's `main` for `cls`; true when it registered a constructor.
bool load(Class &cls, int (*plugin_main)(void));
// Creates an object of `cls` at `rate` into `o`, which is cleared first;
// false (and nothing held but `rate`) when the constructor gave no record of the host's.
bool create(Object &o, Class &cls, double argument, float rate, void *user = nullptr);
// The destructor entry point, then the record's release. Harmless when empty.
void destroy(Object &o);

// The object that owns a record the plug-in hands back, or null.
Object *owner(void *record);
// The object whose call is running on this thread, or null.
Object *current();
// The class whose `main` is running, else that of the current object, or null.
const Class *current_class();

// Deliveries: false when the class has no handler for what was sent, after a
// host line "CLASS: no method for ..." when `say_missing`.
bool send_float(Object &o, int32_t inlet, double value, bool say_missing = true);
bool send_int(Object &o, int32_t inlet, int32_t value, bool say_missing = true);
bool send_bang(Object &o, int32_t inlet, bool say_missing = true);
// A number to the float handler, else to the integer handler as to_int32 gives it.
bool send_number(Object &o, int32_t inlet, double value, bool say_missing = true);
bool send_message(Object &o, int32_t inlet, const char *name, int32_t argc, const Atom *argv,
                  bool say_missing = true);
// The "assist" text into `buffer` (512 bytes); false when there is no "assist".
bool assist(Object &o, int32_t kind, int32_t number, char *buffer);

// Builds the chain: one signal record per inlet, then per outlet, over
// `vectors` of `n` samples, with `counts` (inlets then outlets; null: none
// connected), then calls "dsp". False when the class has no "dsp".
bool dsp(Object &o, float sr, int32_t n, float *const *vectors, const int16_t *counts);
// Runs the perform routines once, in the order "dsp" added them.
void perform(Object &o);
// Runs fn(arg) as a call into `o`, as perform runs its routines: for a host
// that performs part of an object's routine itself.
void call(Object &o, void (*fn)(void *arg), void *arg);

// Saturating, so every number has an integer: NaN gives 0.
int32_t to_int32(double v);

// A host line about `cls`, formatted as printf does.
void host_line(const Class *cls, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

}  // namespace hostcore
