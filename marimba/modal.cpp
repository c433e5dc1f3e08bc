// ModalVoice: setup, tuning with octave folding, strikes, note-on and note-off.
#include "modal.h"

#include <cmath>

#include "tables.h"

namespace {

bool carry_on_retune = true;

// Tunes mode i: a negative ratio is a fixed frequency, any other a multiple
// of the base frequency. A multiple beyond the float range (a base near
// -3.4e38 Hz, which no folding lowers) would give a NaN cosine; that mode keeps
// its tuning.
// With `carry`, a ringing mode keeps its level and phase across the retuning.
void tune(ModalVoice &v, int i, float radius, bool carry = false) {
    const float r = v.ratios[i];
    const float frequency = r < 0.0f ? -r : static_cast<float>(static_cast<double>(r) * v.base_frequency);
    if (!std::isfinite(frequency)) return;
    ModeResonator &mode = v.modes[i];
    const float old1 = mode.feedback1, old2 = mode.feedback2;
    resonator_set_resonance(mode, frequency, modal_per_sample_factor(v, radius), v.sample_rate);
    if (carry && carry_on_retune) resonator_carry_state(mode, old1, old2);
}

// Folding follows the resonators' rate rule (half of a negative rate would
// halve a positive ratio for ever, half of 0 would fold every ratio down to 0).
double tuning_rate(const ModalVoice &v) { return resonator_tuning_rate(v.sample_rate); }

// The highest mode frequency that is not folded: half the rate, and in the
// rate-independent form no higher than at 44100 Hz.
double folding_limit(const ModalVoice &v) {
    const double half = tuning_rate(v) * 0.5;
    return modal_rate_scale(v) != 1.0 && half > 22050.0 ? 22050.0 : half;
}

}  // namespace

double modal_rate_scale(const ModalVoice &v) { return v.rate_scale > 0.0 ? v.rate_scale : 1.0; }

float modal_per_sample_factor(const ModalVoice &v, float x) {
    const double k = modal_rate_scale(v);
    if (k == 1.0) return x;
    return static_cast<float>(std::copysign(std::pow(std::fabs(static_cast<double>(x)), k), x));
}

void modal_init(ModalVoice &v, float sr, bool rate_independent) {
    // A rate below 1 Hz (or not a number) is no audio rate: the voice's own form.
    const double rate = resonator_tuning_rate(sr);
    v.rate_scale = rate_independent && rate >= 1.0 && std::isfinite(rate) && rate != 44100.0 ? 44100.0 / rate : 1.0;
    v.sample_rate = sr;
    ramp_init(v.envelope);
    for (ModeResonator &m : v.modes) resonator_init(m);
    onepole_init(v.strike_filter);
    headersnd_load(v.vibrato_player, vibrato_table(), vibrato_table_size, "looping");
    headersnd_set_frequency(v.vibrato_player, 6.0f, sr);
    v.vibrato_gain = 0.05f;
    v.direct_gain = 0.0f;
    v.master_gain = 1.0f;
    v.base_frequency = 440.0f;
    const float ratios[4] = {1.0f, 1.3f, 1.77f, 2.37f};
    for (int i = 0; i < 4; ++i) modal_set_ratio_and_radius(v, i, ratios[i], 0.9997f);
    for (int i = 0; i < 4; ++i) modal_set_mode_gain(v, i, 0.01f);
    modal_clear(v);
    for (ModeResonator &m : v.modes) resonator_set_equal_gain_zeros(m);
}

void modal_clear(ModalVoice &v) {
    onepole_clear(v.strike_filter);
    for (ModeResonator &m : v.modes) resonator_clear(m);
}

// A base frequency that is not finite would tune every mode to NaN and poison
// the resonators; the voice keeps its tuning. Any finite one is applied, and
// folding brings each mode to half the rate or below.
void modal_set_frequency(ModalVoice &v, float frequency) {
    if (!std::isfinite(frequency)) return;
    v.base_frequency = frequency;
    for (int i = 0; i < 4; ++i) modal_set_ratio_and_radius(v, i, v.ratios[i], v.radii[i]);
}

void modal_set_ratio_and_radius(ModalVoice &v, int i, float ratio, float radius) {
    const double half = folding_limit(v);
    float r = ratio;
    const double product = static_cast<double>(r) * v.base_frequency;
    if (!(product < half) && static_cast<float>(product) > half) {
        // Octave folding: ends at a product at or below half; a finite base
        // frequency bounds it (a ratio halves to 0 in under 300 steps).
        r = static_cast<float>(r * 0.5);
        while (static_cast<double>(r) * v.base_frequency > half) r = static_cast<float>(r * 0.5);
    }
    v.ratios[i] = r;
    v.radii[i] = radius;
    tune(v, i, radius, true);
}

// A mode sums its input over as many samples as the excitation lasts: at a
// higher rate, proportionally more. The rate-independent form scales the
// gain by the step factor so that each partial keeps its level.
void modal_set_mode_gain(ModalVoice &v, int i, float gain) {
    const double k = modal_rate_scale(v);
    resonator_set_gain(v.modes[i], k == 1.0 ? gain : static_cast<float>(gain * k));
}

float modal_strike_amplitude(float a) {
    if (!(a >= 0.0f)) return 0.0f;
    return a > 2.0f ? 2.0f : a;
}

void modal_strike(ModalVoice &v, float amplitude) {
    const float a = modal_strike_amplitude(amplitude);
    ramp_set_rate(v.envelope, static_cast<float>(modal_rate_scale(v)));  // 1 at 44100 Hz
    ramp_set_target(v.envelope, a);
    onepole_set_pole(v.strike_filter, modal_per_sample_factor(v, static_cast<float>(1.0 - a)));
    ramp_tick(v.envelope);
    headersnd_reset(v.strike_player);
    for (int i = 0; i < 4; ++i) tune(v, i, v.radii[i]);  // undoes any damping
}

void modal_note_on(ModalVoice &v, float frequency, float amplitude) {
    modal_strike(v, amplitude);  // at the frequency in force before the note
    modal_set_frequency(v, frequency);
}

void modal_note_off(ModalVoice &v, float amplitude) {
    modal_damp(v, static_cast<float>(1.0 - amplitude * 0.03));
    ramp_set_target(v.envelope, 0.0f);
}

// A factor that makes a radius 1 or more in magnitude (a note-off amplitude
// below about -0.013 or above 66.7, or NaN) would let the mode grow without
// bound; that mode keeps its stored radius, with the sign of the product.
void modal_damp(ModalVoice &v, float factor) {
    for (int i = 0; i < 4; ++i) {
        float r = static_cast<float>(static_cast<double>(factor) * v.radii[i]);
        if (!(std::fabs(r) < 1.0f)) r = r < 0.0f ? -v.radii[i] : v.radii[i];
        tune(v, i, r);
    }
}

void modal_carry_state_on_retune(bool on) { carry_on_retune = on; }
