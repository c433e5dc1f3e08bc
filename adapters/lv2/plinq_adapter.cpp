// plinq as an LV2 generator: controls before the run, then the run in pieces
// of at most one chunk.
#include "plinq_adapter.h"

#include <algorithm>
#include <cmath>

#include "rand15.h"

namespace {

// Sends dsp again only when the piece's length differs from the object's vector_length. With a
// chunk of 64, a run of 150 is played as 64, 64 and 22, and the short last piece needs its own
// dsp.
void perform_piece(PlinqAdapter &a, int32_t n) {
    Lv2Object &o = a.object;
    if (o.vector_length != n) {
        float *vectors[6] = {a.zeros, a.zeros, a.zeros, a.zeros, a.left, a.right};
        lv2obj_dsp(o, vectors, n);
    }
    lv2obj_perform(o);
}

}  // namespace

bool plinq_adapter_init(PlinqAdapter &a, float rate, int (*plugin_main)(void), bool rate_independent) {
    a.clear_last = 0.0f;
    for (PortValue &p : a.numbers) p = PortValue{0.0f, true};
    a.seed = PortValue{0.0f, true};
    a.stream = RandomStream{};
    if (!lv2obj_load("plinq~", plugin_main)) return false;
    const RandomStreamScope own(rand15_thread_state(), a.stream);
    // The counts must match the six vectors given to dsp, four inlets and then two outlets. A
    // mismatch returns false with the object already made, so the caller still has to call
    // plinq_adapter_free.
    return lv2obj_new(a.object, rate, rate_independent) && a.object.inlets == 4 && a.object.outlets == 2;
}

void plinq_adapter_form(PlinqAdapter &a, bool rate_independent) {
    if (!a.object.record || lv2obj_rate_independent(a.object) == rate_independent) return;
    // Read before the free, since the rate is kept in the object itself.
    const float rate = a.object.rate;
    lv2obj_free(a.object);
    a.stream = RandomStream{};
    const RandomStreamScope own(rand15_thread_state(), a.stream);
    lv2obj_new(a.object, rate, rate_independent);  // where it fails, silent from now, at the same rate
    // The new object has received none of the numbers yet. The seed and dsp are left to
    // plinq_adapter_activate, which both front-ends call right after this.
    for (PortValue &p : a.numbers) p.fresh = true;
}

// Makes the next run deliver all numbers and restart the stream from the seed. A clear control
// still held on bangs again, as clear_last returns to 0.
void plinq_adapter_activate(PlinqAdapter &a) {
    for (PortValue &p : a.numbers) p.fresh = true;
    a.seed.fresh = true;
    a.clear_last = 0.0f;
    float *vectors[6] = {a.zeros, a.zeros, a.zeros, a.zeros, a.left, a.right};
    lv2obj_dsp(a.object, vectors, lv2_chunk);
}

void plinq_adapter_run(PlinqAdapter &a, const float (&c)[plinq_control_count], float *left, float *right,
                       uint32_t n) {
    if (port_news(a.seed, c[plinq_seed])) {
        // A whole number in the port's range; NaN plays as 0.
        const float s =
            std::isnan(c[plinq_seed]) ? 0.0f : std::round(control_clamp(plinq_port_range[plinq_seed], c[plinq_seed]));
        // The clamp comes before the cast because converting a negative float to unsigned is
        // undefined. So -3 gives 0, 2.5 gives 3 and 70000 gives 65535.
        a.stream.state = static_cast<uint32_t>(s);
    }
    const RandomStreamScope own(rand15_thread_state(), a.stream);
    // The first four PlinqPort values are also the object's inlet numbers, so k serves for both.
    for (int k = 0; k < 4; ++k)
        if (port_news(a.numbers[k], c[k])) lv2obj_number(a.object, k, static_cast<double>(c[k]));
    const bool clear_on = c[plinq_clear] != 0.0f;
    // Bangs on the rising edge only: 0, 1, 1, 0, 1 over five runs bangs in the second and the
    // fifth.
    if (clear_on && a.clear_last == 0.0f) lv2obj_bang(a.object, 0);
    a.clear_last = clear_on ? 1.0f : 0.0f;

    for (uint32_t done = 0; done < n;) {
        const auto piece = static_cast<int32_t>(std::min<uint32_t>(n - done, lv2_chunk));
        // With no object to fill them, the buffers would pass on whatever they last held.
        if (!a.object.record) {
            std::fill(a.left, a.left + piece, 0.0f);
            std::fill(a.right, a.right + piece, 0.0f);
        }
        perform_piece(a, piece);
        std::copy(a.left, a.left + piece, left + done);
        std::copy(a.right, a.right + piece, right + done);
        // Applied to the caller's copy, with the control as sent, not held to its port range.
        output_gain(left + done, piece, c[plinq_gain]);
        output_gain(right + done, piece, c[plinq_gain]);
        done += static_cast<uint32_t>(piece);
    }
}

void plinq_adapter_free(PlinqAdapter &a) { lv2obj_free(a.object); }
