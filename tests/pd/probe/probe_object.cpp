// probe~: a third plug-in, written against the host interface alone, that
// reports every call it gets on the console. It has what the two objects do
// not: an integer handler without a number handler, a message that reads its
// arguments, a block of its own, and its creation argument.
#include <cstdint>
#include <cstdio>

#include "host_abi.h"

namespace {

// The host's header comes first, so the address the host hands to every handler can be cast
// straight to t_probe. sizeof(t_probe) goes to setup in main, which lets newobject allocate room
// for the fields behind the header.
struct t_probe {
    t_header header;
    int32_t argument;
    float *block;
    float offset;
};

void *probe_class = nullptr;

void say(const char *text) { post("%s", text); }

// The argument arrives as a double and is cut toward zero, so 2.7 would be reported as 2. When
// newobject yields null, nothing else has been allocated yet and null goes back to the host.
void *probe_new(double argument) {
    auto *x = static_cast<t_probe *>(newobject(probe_class));
    if (!x) return nullptr;
    x->argument = static_cast<int32_t>(argument);
    x->block = static_cast<float *>(t_getbytes(16 * sizeof(float)));
    x->offset = 0.5f;
    // Three signal inlets here and one signal outlet below fix the layout that probe_dsp relies
    // on: sp[0] to sp[2] are inputs and sp[3] is the output.
    z_dsp_setup(x, 3);
    outlet_new(x, "signal");
    char line[64];
    std::snprintf(line, sizeof line, "probe: new %d at %g Hz", static_cast<int>(x->argument),
                  static_cast<double>(sys_getsr()));
    say(line);
    return x;
}

// The signal side is torn down before the object's own memory goes. t_freebytes is told the size,
// so it must stay equal to the 16 floats requested in probe_new.
void probe_free(void *obj) {
    auto *x = static_cast<t_probe *>(obj);
    z_dsp_free(x);
    t_freebytes(x->block, 16 * sizeof(float));
    say("probe: free");
}

// The inlet is not a parameter of the handler; it is read from the object's header, as in
// probe_bang.
void probe_int(void *obj, int32_t value) {
    char line[64];
    std::snprintf(line, sizeof line, "probe: int %d at %d", static_cast<int>(value),
                  static_cast<int>(static_cast<t_probe *>(obj)->header.inlet));
    say(line);
}

void probe_bang(void *obj) {
    char line[64];
    std::snprintf(line, sizeof line, "probe: bang at %d", static_cast<int>(static_cast<t_probe *>(obj)->header.inlet));
    say(line);
}

// The host's argument records: a type (1 number, 2 symbol), then the value.
struct Atom {
    int32_t type;
    double number;
    const char *symbol;
};

void probe_tag(void *, const char *message, int16_t argc, const void *argv) {
    char line[256];
    int used = std::snprintf(line, sizeof line, "probe: %s", message);
    // The host's array is read through Atom's layout, so the order and sizes of its fields must
    // match the host's record.
    const auto *atoms = static_cast<const Atom *>(argv);
    // snprintf returns the length it wanted, not what fitted. With 250 characters used, an
    // argument needing 10 makes used 260 and ends the loop, leaving truncated but terminated text.
    // Without the bound, the remaining size would wrap to a huge value.
    for (int i = 0; i < argc && used > 0 && used < static_cast<int>(sizeof line); ++i)
        used += atoms[i].type == 2 ? std::snprintf(line + used, sizeof line - static_cast<size_t>(used), " '%s'",
                                                   atoms[i].symbol)
                                   : std::snprintf(line + used, sizeof line - static_cast<size_t>(used), " %g",
                                                   atoms[i].number);
    say(line);
}

// w[0] is the routine itself, and w[1] to w[6] are the six arguments in the order probe_dsp gave
// them to dsp_add. The return value must step over all seven words to reach the next routine in
// the chain.
intptr_t *probe_perform(intptr_t *w) {
    auto *x = reinterpret_cast<t_probe *>(w[1]);
    const auto *in = reinterpret_cast<const float *>(w[2]);
    const auto *in1 = reinterpret_cast<const float *>(w[3]);
    const auto *in2 = reinterpret_cast<const float *>(w[4]);
    auto *out = reinterpret_cast<float *>(w[5]);
    const auto n = static_cast<int32_t>(w[6]);
    // All three inputs are read at index i before out[i] is written, so the result stays right
    // even when the host lets the output share a vector with an input.
    for (int32_t i = 0; i < n; ++i) out[i] = in[i] + in1[i] + in2[i] + x->offset;
    return w + 7;
}

void probe_dsp(void *obj, t_signal **sp, int16_t *connected) {
    char line[96];
    std::snprintf(line, sizeof line, "probe: dsp %d %d %d, out %d, n %d, sr %g", connected[0], connected[1],
                  connected[2], connected[3], static_cast<int>(sp[0]->n), static_cast<double>(sp[3]->sr));
    say(line);
    // The count 6 must equal the number of arguments after it, and it also sets the w + 7 that
    // probe_perform returns.
    dsp_add(probe_perform, 6, obj, sp[0]->vec, sp[1]->vec, sp[2]->vec, sp[3]->vec, static_cast<intptr_t>(sp[0]->n));
}

}  // namespace

// Default visibility keeps the entry point exported for the host to find. setup has to run first:
// the registration calls after it name no class and apply to the one just set up.
__attribute__((visibility("default"))) int main() {
    setup(&probe_class, probe_new, probe_free, static_cast<int32_t>(sizeof(t_probe)), nullptr, HOST_A_DEFLONG,
          HOST_A_END);
    addmess(reinterpret_cast<host_method_fn>(probe_dsp), "dsp", HOST_A_CANT, HOST_A_END);
    addmess(reinterpret_cast<host_method_fn>(probe_tag), "tag", HOST_A_GIMME, HOST_A_END);
    addint(probe_int);
    addbang(probe_bang);
    z_add_signalmethod();
    return 0;
}
