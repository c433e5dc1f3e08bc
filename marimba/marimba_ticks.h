// The marimba voice's samples one modal_tick at a time, on whichever modal
// voice the caller passes: a copy in locals or the voice itself. Always
// inline, so that each caller compiles the loop around its own voice.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>

#include "modal.h"

// The same float, bit for bit (+0 and -0 differ, a NaN is its own bits).
inline __attribute__((always_inline)) bool marimba_same_bits(float a, float b) {
    return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b);
}

// The strike over, no repeat to come and the envelope at rest: from here the
// strike filter's input is the same at every sample.
inline __attribute__((always_inline)) bool marimba_strike_at_rest(const HeaderSnd &strike, const RampEnvelope &envelope,
                                                                  int32_t extra_strikes) {
    return extra_strikes == 0 && strike.finished && !envelope.moving;
}

// That input term of onepole_tick, from what headersnd_tick and ramp_tick
// give at rest.
inline __attribute__((always_inline)) double marimba_steady_input(const HeaderSnd &strike, const RampEnvelope &envelope,
                                                                  const OnePoleFilter &filter) {
    const float x = static_cast<float>(static_cast<double>(envelope.value) * strike.last_output);
    return static_cast<double>(x) * filter.input_coef;
}

// One tick of the strike filter from that steady input: its unrounded output
// in Y, and whether the tick leaves the filter as it was, so that every later
// tick gives the same.
inline __attribute__((always_inline)) bool marimba_filter_settled(const OnePoleFilter &filter, double input,
                                                                  double &y) {
    y = input + static_cast<double>(filter.pole) * filter.prev_output;
    return marimba_same_bits(static_cast<float>(y), filter.prev_output);
}

// A repeated strike that is due starts the strike table again, on the voice's
// strike player or a copy of it.
inline __attribute__((always_inline)) void marimba_repeat_due(HeaderSnd &strike, int32_t &extra_strikes) {
    if (extra_strikes > 0 && strike.finished == 1) {
        headersnd_reset(strike);
        --extra_strikes;
    }
}

inline __attribute__((always_inline)) void marimba_tick_samples(ModalVoice &m, int32_t &extra_strikes, float *out, int32_t n) {
    for (int32_t i = 0; i < n; ++i) {
        marimba_repeat_due(m.strike_player, extra_strikes);
        float s = static_cast<float>(modal_tick(m));
        // Only an excitation or a vibrato depth near the float limit gets
        // here; the filters restart from rest rather than carry the overflow.
        if (!std::isfinite(s)) {
            s = 0.0f;
            modal_clear(m);
        }
        out[i] = s;
    }
}

// The strike filter's output for the next sample, on copies of the voice's
// players, envelope and filter: a repeat that is due, then the table, the
// envelope and the filter tick, as marimba_tick_samples and modal_tick do.
inline __attribute__((always_inline)) double marimba_strike_tick(HeaderSnd &strike, RampEnvelope &envelope,
                                                                 OnePoleFilter &filter, int32_t &extra_strikes) {
    marimba_repeat_due(strike, extra_strikes);
    const float p = headersnd_tick(strike);
    const float g = ramp_tick(envelope);
    return onepole_tick(filter, static_cast<float>(static_cast<double>(g) * p));
}
