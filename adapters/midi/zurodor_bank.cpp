/*
 * Runs each voice's controls inside its own object, gathers the voices and their output buffers,
 * up to sixteen at a time, then renders their samples together. An object that does not fit the
 * batch is performed alone, in its turn.
 */
#include "zurodor_bank.h"

#include "marimba_bank.h"
#include "zurodor_object.h"

namespace {

constexpr int batch = 16;

struct Controls {
    intptr_t *w;  // the perform call's arguments
    ZurodorBlock block;
};

void take_controls(void *arg) {
    auto *c = static_cast<Controls *>(arg);
    c->block = zurodor_perform_controls(c->w);
}

}  // namespace

void zurodor_bank_perform(hostcore::Object *const *voices, int count) {
    for (int first = 0; first < count; first += batch) {
        MarimbaVoice *lanes[batch];
        float *outs[batch];
        int m = 0;
        int32_t n = 0;
        for (int k = first; k < count && k < first + batch; ++k) {
            hostcore::Object &o = *voices[k];
            hostcore::Perform &p = o.chain[0];
            const bool ours = o.record && o.chain_size == 1 && p.fn == zurodor_perform && p.n == 9;
            // The first voice gathered sets the length for the batch, as all lanes are rendered
            // with one n; p.w[9] is read only once p.n is known to be 9.
            if (!ours || (m > 0 && static_cast<int32_t>(p.w[9]) != n)) {
                hostcore::perform(o);
                continue;
            }
            Controls c{p.w, {}};
            hostcore::call(o, take_controls, &c);
            lanes[m] = c.block.voice;
            outs[m++] = c.block.out;
            n = c.block.n;
        }
        marimba_bank_render_samples(lanes, outs, m, n);
    }
}
