// plinq~: the water-drop synthesizer as a host plug-in. Four control inlets
// (count, frequency, spacing, spread) taking numbers or signals, two signal
// outlets (left, right).
#include <cstdint>

#include "drops.h"
#include "host_abi.h"

namespace {

// The header comes first so that the object pointer the host passes around is also the t_plinq
// pointer. setup gets sizeof(t_plinq), so the host's allocation has room for the model too.
struct t_plinq {
    t_header header;
    DropModel model;  // its `connected` flags are the object's, one per inlet
};

void *plinq_class = nullptr;

void *plinq_new(double /*creation_argument*/) {
    auto *x = static_cast<t_plinq *>(newobject(plinq_class));
    if (!x) return nullptr;
    // No C++ constructor runs on the host's allocation, so this assignment gives the model its
    // starting values. It has to precede drops_init, whose work it would otherwise wipe out.
    x->model = DropModel{};
    z_dsp_setup(x, 4);
    outlet_new(x, "signal");
    outlet_new(x, "signal");
    const float sr = sys_getsr();
    drops_init(x->model, sr, host_option_of(x, "rate_independent") != 0);
    return x;
}

// A number only changes the stored control, which perform reads while that inlet has no signal.
// plinq_int comes through here too, so whole numbers get the same conversions.
void plinq_float(void *obj, double value) {
    auto *x = static_cast<t_plinq *>(obj);
    switch (x->header.inlet) {
        case 0: x->model.count = drops_count_from(value); break;
        case 1: x->model.frequency = static_cast<float>(value); break;
        case 2: x->model.spacing_slot = static_cast<float>(value); break;
        case 3: x->model.spread_slot = static_cast<float>(value); break;
        default: break;
    }
}

void plinq_int(void *obj, int32_t value) { plinq_float(obj, static_cast<double>(value)); }

void plinq_bang(void *obj) { drops_zero(static_cast<t_plinq *>(obj)->model); }

void plinq_assist(void *, void *, int32_t kind, int32_t number, char *buffer) {
    assist_string(9821, kind, number, 1, 5, buffer);
}

// A connected inlet's value is its vector's first sample; an empty vector has
// none, so its slot stands in.
inline float plinq_control(bool connected, const float *vec, int32_t n, float slot) {
    return connected && n > 0 ? vec[0] : slot;
}

// The host's chain holds the routine at w[0] and the eight arguments of dsp_add at w[1] to w[8],
// in the order plinq_dsp gives them. Returning w + 9 steps to the next routine, so adding an
// argument means changing the 8 there and the 9 here.
intptr_t *plinq_perform(intptr_t *w) {
    auto *x = reinterpret_cast<t_plinq *>(w[1]);
    const auto *in0 = reinterpret_cast<const float *>(w[2]);
    const auto *in1 = reinterpret_cast<const float *>(w[3]);
    const auto *in2 = reinterpret_cast<const float *>(w[4]);
    const auto *in3 = reinterpret_cast<const float *>(w[5]);
    auto *left = reinterpret_cast<float *>(w[6]);
    auto *right = reinterpret_cast<float *>(w[7]);
    const auto n = static_cast<int32_t>(w[8]);
    DropModel &m = x->model;

    // A signal's count goes to drops_render as it stands, fraction included, whereas the stored
    // one has been through drops_count_from.
    const double count = m.connected[0] && n > 0 ? static_cast<double>(in0[0]) : static_cast<double>(m.count);
    const float frequency = plinq_control(m.connected[1], in1, n, m.frequency);
    const float spacing = plinq_control(m.connected[2], in2, n, m.spacing_slot);
    const float spread = plinq_control(m.connected[3], in3, n, m.spread_slot);
    drops_render(m, count, frequency, spacing, spread, left, right, n);
    return w + 9;
}

void plinq_dsp(void *obj, t_signal **sp, int16_t *connected) {
    auto *x = static_cast<t_plinq *>(obj);
    for (int k = 0; k < 4; ++k) x->model.connected[k] = connected[k];
    x->model.sample_rate = sp[0]->sr;
    dsp_add(plinq_perform, 8, x, sp[0]->vec, sp[1]->vec, sp[2]->vec, sp[3]->vec, sp[4]->vec, sp[5]->vec,
            static_cast<intptr_t>(sp[0]->n));
}

}  // namespace

__attribute__((visibility("default"))) int main() {
    // setup comes first because the registrations below add to the class it makes.
    setup(&plinq_class, plinq_new, z_dsp_free, static_cast<int32_t>(sizeof(t_plinq)), nullptr, HOST_A_DEFLONG,
          HOST_A_END);
    addmess(reinterpret_cast<host_method_fn>(plinq_dsp), "dsp", HOST_A_CANT, HOST_A_END);
    addmess(reinterpret_cast<host_method_fn>(plinq_assist), "assist", HOST_A_CANT, HOST_A_END);
    addfloat(plinq_float);
    addint(plinq_int);
    addbang(plinq_bang);
    z_add_signalmethod();
    return 0;
}
