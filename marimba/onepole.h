// OnePoleFilter: y[n] = k x[n] + p y[n-1], with k normalised from the pole.
#pragma once

struct OnePoleFilter {
    float pole;
    float gain;        // folded into input_coef; nothing changes it after init
    float input_coef;
    float prev_output;
};

inline void onepole_init(OnePoleFilter &f) {
    f.pole = 0.9f;
    f.gain = 1.0f;
    f.input_coef = 0.1f;  // not gain (1 - 0.9f), which rounds to 0.100000024
    f.prev_output = 0.0f;
}

// k = gain (1 - |p|): unit gain at DC for a positive pole, at half the sample
// rate for a negative one.
inline void onepole_set_pole(OnePoleFilter &f, float pole) {
    f.pole = pole;
    if (pole > 0.0f)
        f.input_coef = static_cast<float>(f.gain * (1.0 - pole));
    else
        f.input_coef = static_cast<float>(f.gain * (1.0 + pole));
}

// Returns the unrounded output; only the stored memory is rounded.
inline __attribute__((always_inline)) double onepole_tick(OnePoleFilter &f, float x) {
    const double y = static_cast<double>(x) * f.input_coef + static_cast<double>(f.pole) * f.prev_output;
    f.prev_output = static_cast<float>(y);
    return y;
}

inline void onepole_clear(OnePoleFilter &f) { f.prev_output = 0.0f; }
