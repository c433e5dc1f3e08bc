// MarimbaVoice: bar setup, hardness, position, strikes and block rendering.
#include "marimba_voice.h"

#include <cmath>

#include "marimba_rand.h"
#include "tables.h"

namespace {

// Exact comparison; a value that is not a number never differs.
inline bool differs(float value, float last) { return value != last && !std::isnan(value); }

}  // namespace

std::uint32_t &marimba_rand_thread_state() { return marimba_rand_state; }

void marimba_init(MarimbaVoice &v, float sr, bool rate_independent) {
    v.sample_rate = sr;
    modal_init(v.modal, sr, rate_independent);
    headersnd_load(v.modal.strike_player, strike_table(), strike_table_size, "oneshot");
    headersnd_set_rate(v.modal.strike_player, static_cast<float>(0.5 * modal_rate_scale(v.modal)));
    // Mode 3 is a multiple of the base, folded down by octaves below half
    // the sample rate (2443/64 at 440 Hz and 44.1 kHz).
    modal_set_ratio_and_radius(v.modal, 0, 1.0f, 0.9996f);
    modal_set_ratio_and_radius(v.modal, 1, 3.99f, 0.9994f);
    modal_set_ratio_and_radius(v.modal, 2, 10.65f, 0.9994f);
    modal_set_ratio_and_radius(v.modal, 3, 2443.0f, 0.999f);
    modal_set_mode_gain(v.modal, 0, 0.04f);
    modal_set_mode_gain(v.modal, 1, 0.01f);
    modal_set_mode_gain(v.modal, 2, 0.01f);
    modal_set_mode_gain(v.modal, 3, 0.008f);
    v.modal.direct_gain = 0.1f;
    v.extra_strikes = 0;
}

void marimba_free(MarimbaVoice &v) {
    headersnd_free(v.modal.strike_player);
    headersnd_free(v.modal.vibrato_player);
}

// A hardness whose strike rate (0.25 4^h, past h of about 64.6) or excitation
// gain would not be finite is not applied: the gain would turn the strike
// into NaN (0 times infinity) and poison the modes.
void marimba_set_hardness(MarimbaVoice &v, float h) {
    const float rate = static_cast<float>(0.25 * std::pow(4.0, static_cast<double>(h)) * modal_rate_scale(v.modal));
    const float gain = static_cast<float>(h * 1.8 + 0.1);
    if (!std::isfinite(rate) || !std::isfinite(gain)) return;
    v.hardness = h;
    headersnd_set_rate(v.modal.strike_player, rate);
    v.modal.master_gain = gain;
}

// A position whose angle is not finite would make every sine NaN; it is not
// applied.
void marimba_set_position(MarimbaVoice &v, float p) {
    const float a = static_cast<float>(p * 3.141592653589793);
    if (!std::isfinite(a)) return;
    v.position = p;
    modal_set_mode_gain(v.modal, 0, static_cast<float>(0.12 * std::sin(static_cast<double>(a))));
    modal_set_mode_gain(v.modal, 1, static_cast<float>(-0.03 * std::sin(3.9 * a + 0.05)));
    modal_set_mode_gain(v.modal, 2, static_cast<float>(0.11 * std::sin(11.0 * a - 0.05)));
}

void marimba_strike(MarimbaVoice &v, float amplitude) {
    const int32_t k = marimba_rand_next() >> 10;
    v.extra_strikes = k < 2 ? 1 : 0;  // 1 in 16; replaces a repeat still pending
    modal_strike(v.modal, amplitude);
}

void marimba_apply_controls(MarimbaVoice &v, const float (&in)[marimba_input_count]) {
    const float F = in[marimba_frequency], H = in[marimba_hardness], P = in[marimba_position],
                A = in[marimba_amplitude];
    // Retune before striking, so that a strike's retuning uses the new frequency.
    if (differs(F, v.last_frequency)) {
        modal_set_frequency(v.modal, F);
        v.last_frequency = F;
    }
    if (differs(H, v.last_hardness)) {
        marimba_set_hardness(v, H);
        v.last_hardness = H;
    }
    if (differs(P, v.last_position)) {
        marimba_set_position(v, P);
        v.last_position = P;
    }
    if (differs(A, v.last_amplitude)) {
        marimba_strike(v, A);
        v.last_amplitude = A;
    }
    headersnd_set_frequency(v.modal.vibrato_player, in[marimba_vibrato_frequency], v.sample_rate);
    // A depth that is not finite cannot scale a sample; it turns the vibrato off.
    const float depth = in[marimba_vibrato_gain];
    v.modal.vibrato_gain = std::isfinite(depth) ? depth : 0.0f;
}

void marimba_render(MarimbaVoice &v, const float (&in)[marimba_input_count], float *out, int32_t n) {
    marimba_apply_controls(v, in);
    marimba_render_samples(v, out, n);
}

void marimba_set_host_rate(MarimbaVoice &v, float sr) {
    v.sample_rate = sr;
    if (std::isfinite(sr) && sr > 0.0f && sr != v.modal.sample_rate) {
        v.modal.sample_rate = sr;
        modal_set_frequency(v.modal, v.modal.base_frequency);
    }
}
