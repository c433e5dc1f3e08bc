// The LV2 plug-in plinq: a generator around one plinq~ object.
#include <lv2/core/lv2.h>

#include <new>

#include "plinq_adapter.h"

// Binds the adapter to LV2's C callbacks: instantiate builds a Plinq, connect_port stores the
// host's pointers, and each run copies the control values and hands them to the adapter with both
// outputs. The handle the host carries between calls is the Plinq itself, which cleanup deletes.
extern "C" int lv2host_plugin_main(void);

namespace {

constexpr char plinq_uri[] = "urn:plinq-zurodor:lv2:plinq";

// Ports: the controls in PlinqPort order up to the gain, the two outputs,
// then the controls added since (saved sessions know ports by symbol, but
// hosts count them by index).
constexpr uint32_t output_port0 = plinq_seed;
constexpr uint32_t later_port0 = output_port0 + 2;

struct Plinq {
    PlinqAdapter adapter;
    const float *controls[plinq_control_count];
    float *out[2];
};

LV2_Handle instantiate(const LV2_Descriptor *, double rate, const char *, const LV2_Feature *const *) {
    auto *p = new (std::nothrow) Plinq{};
    if (!p) return nullptr;
    if (!plinq_adapter_init(p->adapter, static_cast<float>(rate), lv2host_plugin_main,
                            plinq_port_range[plinq_rate_independent].default_value != 0.0f)) {
        plinq_adapter_free(p->adapter);
        delete p;
        return nullptr;
    }
    return p;
}

void connect_port(LV2_Handle h, uint32_t port, void *data) {
    auto *p = static_cast<Plinq *>(h);
    if (port < output_port0)
        p->controls[port] = static_cast<const float *>(data);
    else if (port < later_port0)
        p->out[port - output_port0] = static_cast<float *>(data);
    else if (port < later_port0 + plinq_control_count - plinq_seed)
        p->controls[plinq_seed + (port - later_port0)] = static_cast<const float *>(data);
}

// The model's form follows rate_independent from one activation to the next.
void activate(LV2_Handle h) {
    auto *p = static_cast<Plinq *>(h);
    const float *form = p->controls[plinq_rate_independent];
    plinq_adapter_form(p->adapter, (form ? *form : plinq_port_range[plinq_rate_independent].default_value) != 0.0f);
    plinq_adapter_activate(p->adapter);
}

void run(LV2_Handle h, uint32_t n) {
    auto *p = static_cast<Plinq *>(h);
    if (!p->out[0] || !p->out[1]) return;
    float c[plinq_control_count];
    // What a port reads until the host connects it: its default.
    for (int k = 0; k < plinq_control_count; ++k)
        c[k] = p->controls[k] ? *p->controls[k] : plinq_port_range[k].default_value;
    plinq_adapter_run(p->adapter, c, p->out[0], p->out[1], n);
}

void cleanup(LV2_Handle h) {
    auto *p = static_cast<Plinq *>(h);
    plinq_adapter_free(p->adapter);
    delete p;
}

const LV2_Descriptor descriptor = {plinq_uri, instantiate, connect_port, activate, run, nullptr, cleanup, nullptr};

}  // namespace

// Hosts count up from 0 until they get null, so this announces one plug-in.
LV2_SYMBOL_EXPORT const LV2_Descriptor *lv2_descriptor(uint32_t index) {
    return index == 0 ? &descriptor : nullptr;
}
