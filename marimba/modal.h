// ModalVoice: a struck bar as four resonant modes, excited by a one-shot
// strike table through an envelope and a low-pass, with sine-table vibrato.
#pragma once

#include "headersnd.h"
#include "onepole.h"
#include "ramp.h"
#include "resonator.h"

struct ModalVoice {
    RampEnvelope envelope;
    HeaderSnd strike_player;  // loaded by the owner
    ModeResonator modes[4];
    OnePoleFilter strike_filter;
    HeaderSnd vibrato_player;
    float sample_rate;  // tunes the modes
    float vibrato_gain;
    float master_gain;
    float direct_gain;
    float base_frequency;
    float ratios[4];  // a negative ratio -h is a fixed frequency of h Hz
    float radii[4];   // as set; damping leaves them alone
    // The factor between a step per sample at 44100 Hz and one at the
    // creation rate: 1 in the voice's own form (and at 44100 Hz), 44100 /
    // rate in the rate-independent one, where the per-sample quantities that
    // the voice sets (pole radii, the strike filter's pole, the envelope's
    // step, mode gains, the octave folding's limit) act per second as they do
    // at 44100 Hz.
    double rate_scale;
};

void modal_init(ModalVoice &v, float sample_rate, bool rate_independent = false);
// rate_scale; 1 before modal_init has set it.
double modal_rate_scale(const ModalVoice &v);
// X as a factor per sample at 44100 Hz, carried to the creation rate: X to
// the power modal_rate_scale, with its sign; X itself where the scale is 1.
float modal_per_sample_factor(const ModalVoice &v, float x);
void modal_clear(ModalVoice &v);
void modal_set_frequency(ModalVoice &v, float frequency);
void modal_set_ratio_and_radius(ModalVoice &v, int mode, float ratio, float radius);
void modal_set_mode_gain(ModalVoice &v, int mode, float gain);
void modal_strike(ModalVoice &v, float amplitude);
void modal_note_on(ModalVoice &v, float frequency, float amplitude);
void modal_note_off(ModalVoice &v, float amplitude);
void modal_damp(ModalVoice &v, float factor);
// The strike filter's pole is 1 - a: outside amplitudes 0 to 2 it lies
// outside [-1, 1] and the filter grows without bound (and a NaN amplitude
// poisons it), so a strike holds its amplitude to that range, NaN as 0.
float modal_strike_amplitude(float amplitude);
// A change of base frequency carries each ringing mode's state over, so that
// the mode keeps its level and phase (resonator_carry_state). Test hook: false
// keeps the two state values as they are instead, the arithmetic of streams
// recorded before that carrying; true, the default, restores it.
void modal_carry_state_on_retune(bool on);

// One output sample, unrounded; the caller stores it as float.
inline __attribute__((always_inline)) double modal_tick(ModalVoice &v) {
    const float p = headersnd_tick(v.strike_player);
    const float g = ramp_tick(v.envelope);
    const float x = static_cast<float>(static_cast<double>(g) * p);
    const double y = onepole_tick(v.strike_filter, x);
    const float e = static_cast<float>(y * v.master_gain);
    const float m0 = resonator_tick(v.modes[0], e);
    const float m1 = resonator_tick(v.modes[1], e);
    const float m2 = resonator_tick(v.modes[2], e);
    const float m3 = resonator_tick(v.modes[3], e);
    float s = static_cast<float>(static_cast<double>(m0) + m1);
    s = static_cast<float>(static_cast<double>(s) + m2);
    const double sum = static_cast<double>(s) + m3;
    double out = (sum - sum * v.direct_gain) + static_cast<double>(e) * v.direct_gain;
    if (v.vibrato_gain != 0.0f) {  // the vibrato player stands still while off
        const float vib = headersnd_tick(v.vibrato_player);
        out = (static_cast<double>(vib) * v.vibrato_gain + 1.0) * static_cast<double>(static_cast<float>(out));
    }
    return out + out;
}
