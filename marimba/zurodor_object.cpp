// zurodor~: the marimba voice as a host plug-in. Six control inlets
// (hardness, position, amplitude, vibrato frequency, vibrato gain, frequency)
// taking numbers or signals, one signal outlet; "noteon" and "noteoff".
#include <cstdint>

#include "zurodor_object.h"

namespace {

// Set by setup in main and read by zurodor_new, so main has to run before an object can be made.
void *marimba_class = nullptr;

void *zurodor_new(double /*creation_argument*/) {
    auto *x = static_cast<t_marimba *>(newobject(marimba_class));
    if (!x) return nullptr;
    // Zeroes the slots and the last applied values alike, before marimba_init fills in the rest. A
    // slot still at 0 therefore counts as unchanged: the bar stays at its initial 440 Hz until a
    // nonzero frequency arrives.
    x->voice = MarimbaVoice{};
    z_dsp_setup(x, 6);
    outlet_new(x, "signal");
    const float sr = sys_getsr();
    marimba_init(x->voice, sr, host_option_of(x, "rate_independent") != 0);
    post("marimba...");
    return x;
}

void zurodor_free(void *obj) {
    auto *x = static_cast<t_marimba *>(obj);
    // Leaves the signal chain first, since the perform routine reads the tables freed next.
    z_dsp_free(x);
    marimba_free(x->voice);
}

void zurodor_float(void *obj, double value) {
    auto *x = static_cast<t_marimba *>(obj);
    const auto v = static_cast<float>(value);
    MarimbaVoice &m = x->voice;
    // Only stores the value; the next block compares it with the one applied last. Of several
    // amplitudes sent between two blocks only the last can strike, and 0.5 sent again after 0.5
    // does not strike.
    switch (x->header.inlet) {
        case 0: m.hardness = v; break;
        case 1: m.position = v; break;
        case 2: m.amplitude = v; break;
        case 3: m.vibrato_frequency = v; break;
        case 4: m.vibrato_gain = v; break;
        case 5: m.frequency = v; break;
        default: break;
    }
}

// Both read the slots, never their own arguments nor a connected signal.
void zurodor_noteon(void *obj, const char *, int16_t, const void *) {
    MarimbaVoice &m = static_cast<t_marimba *>(obj)->voice;
    // Strikes at once, even at an unchanged amplitude. The last applied values are not updated, so
    // a slot changed since the previous block is still applied in the next one.
    modal_note_on(m.modal, m.frequency, m.amplitude);
}

void zurodor_noteoff(void *obj, const char *, int16_t, const void *) {
    MarimbaVoice &m = static_cast<t_marimba *>(obj)->voice;
    // Amplitude 1 shortens the ringing by a factor of 0.97 on each pole radius (0.9996 becomes
    // about 0.9696). The stored radii stay, so the next strike or retune ends the damping.
    modal_note_off(m.modal, m.amplitude);
}

void zurodor_assist(void *, void *, int32_t kind, int32_t number, char *buffer) {
    assist_string(9278, kind, number, 1, 7, buffer);
}

// A connected inlet's value is its vector's first sample; an empty vector has
// none, so its slot stands in.
inline float zurodor_control(int16_t connected, const float *vec, int32_t n, float slot) {
    return connected && n > 0 ? vec[0] : slot;
}

}  // namespace

ZurodorBlock zurodor_perform_controls(intptr_t *w) {
    auto *x = reinterpret_cast<t_marimba *>(w[1]);
    const auto n = static_cast<int32_t>(w[9]);
    MarimbaVoice &m = x->voice;
    // Must keep the order of MarimbaInput, because k also picks the connected flag and the vector
    // w[2 + k].
    const float slots[marimba_input_count] = {m.hardness, m.position, m.amplitude,
                                              m.vibrato_frequency, m.vibrato_gain, m.frequency};
    float inputs[marimba_input_count];
    for (int k = 0; k < marimba_input_count; ++k)
        inputs[k] = zurodor_control(m.connected[k], reinterpret_cast<const float *>(w[2 + k]), n, slots[k]);
    marimba_apply_controls(m, inputs);
    return ZurodorBlock{&m, reinterpret_cast<float *>(w[8]), n};
}

intptr_t *zurodor_perform(intptr_t *w) {
    const ZurodorBlock b = zurodor_perform_controls(w);
    marimba_render_samples(*b.voice, b.out, b.n);
    // Steps over the routine's own word and its nine arguments.
    return w + 10;
}

namespace {

void zurodor_dsp(void *obj, t_signal **sp, int16_t *connected) {
    auto *x = static_cast<t_marimba *>(obj);
    for (int k = 0; k < 6; ++k) x->voice.connected[k] = connected[k];
    // Retunes for the new rate, but rate_scale keeps its value from creation.
    marimba_set_host_rate(x->voice, sp[0]->sr);
    // Nine arguments: the record, seven vectors and the length, widened to fill a whole word of w.
    dsp_add(zurodor_perform, 9, x, sp[0]->vec, sp[1]->vec, sp[2]->vec, sp[3]->vec, sp[4]->vec, sp[5]->vec,
            sp[6]->vec, static_cast<intptr_t>(sp[0]->n));
}

}  // namespace

__attribute__((visibility("default"))) int main() {
    setup(&marimba_class, zurodor_new, zurodor_free, static_cast<int32_t>(sizeof(t_marimba)), nullptr,
          HOST_A_DEFLONG, HOST_A_END);
    addmess(reinterpret_cast<host_method_fn>(zurodor_dsp), "dsp", HOST_A_CANT, HOST_A_END);
    addmess(reinterpret_cast<host_method_fn>(zurodor_assist), "assist", HOST_A_CANT, HOST_A_END);
    addmess(reinterpret_cast<host_method_fn>(zurodor_noteon), "noteon", HOST_A_GIMME, HOST_A_END);
    addmess(reinterpret_cast<host_method_fn>(zurodor_noteoff), "noteoff", HOST_A_GIMME, HOST_A_END);
    addfloat(zurodor_float);
    z_add_signalmethod();
    return 0;
}
