// probe~: a test plug-in whose output shows exactly what the host fed it.
// Two inlets, two outlets: each outlet repeats its inlet's signal while one is
// connected, else the inlet's stored number. "mark" stores its argument count
// in inlet 1's slot. No integer or bang handler. The creation argument picks a
// misbehaviour: 1 leaks its block, 2 frees it with the wrong size.
#include <cstdint>

#include "host_abi.h"

namespace {

struct t_probe {
    t_header header;
    float slot[2];
    int16_t connected[2];
    int32_t mode;
    void *block;
};

constexpr size_t probe_block_size = 64;
void *probe_class = nullptr;

void *probe_new(double mode) {
    auto *x = static_cast<t_probe *>(newobject(probe_class));
    if (!x) return nullptr;
    z_dsp_setup(x, 2);
    outlet_new(x, "signal");
    outlet_new(x, "signal");
    x->mode = mode == 1.0 ? 1 : mode == 2.0 ? 2 : 0;
    x->block = t_getbytes(probe_block_size);
    if (!x->block) post("probe: no block");
    return x;
}

void probe_free(void *obj) {
    auto *x = static_cast<t_probe *>(obj);
    z_dsp_free(x);
    if (!x->block || x->mode == 1) return;
    t_freebytes(x->block, x->mode == 2 ? probe_block_size + 1 : probe_block_size);
}

void probe_float(void *obj, double value) {
    auto *x = static_cast<t_probe *>(obj);
    if (x->header.inlet == 0 || x->header.inlet == 1) x->slot[x->header.inlet] = static_cast<float>(value);
}

void probe_mark(void *obj, const char *, int16_t argc, const void *) {
    static_cast<t_probe *>(obj)->slot[1] = static_cast<float>(argc);
}

intptr_t *probe_perform(intptr_t *w) {
    auto *x = reinterpret_cast<t_probe *>(w[1]);
    const auto n = static_cast<int32_t>(w[6]);
    for (int k = 0; k < 2; ++k) {
        const auto *in = reinterpret_cast<const float *>(w[2 + k]);
        auto *out = reinterpret_cast<float *>(w[4 + k]);
        for (int32_t i = 0; i < n; ++i) out[i] = x->connected[k] ? in[i] : x->slot[k];
    }
    return w + 7;
}

void probe_dsp(void *obj, t_signal **sp, int16_t *connected) {
    auto *x = static_cast<t_probe *>(obj);
    x->connected[0] = connected[0];
    x->connected[1] = connected[1];
    dsp_add(probe_perform, 6, x, sp[0]->vec, sp[1]->vec, sp[2]->vec, sp[3]->vec, static_cast<intptr_t>(sp[0]->n));
}

}  // namespace

__attribute__((visibility("default"))) int main() {
    setup(&probe_class, probe_new, probe_free, static_cast<int32_t>(sizeof(t_probe)), nullptr, HOST_A_DEFLONG,
          HOST_A_END);
    addmess(reinterpret_cast<host_method_fn>(probe_dsp), "dsp", HOST_A_CANT, HOST_A_END);
    addmess(reinterpret_cast<host_method_fn>(probe_mark), "mark", HOST_A_GIMME, HOST_A_END);
    addfloat(probe_float);
    z_add_signalmethod();
    return 0;
}
