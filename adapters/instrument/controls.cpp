/*
 * Scales a buffer in place by a decibel gain, computing the factor once per call.
 */
#include "controls.h"

#include <algorithm>
#include <cmath>

void output_gain(float *out, int n, float gain_db) {
    // Past ±200 dB a finite sample could overflow.
    if (n <= 0 || std::isnan(gain_db) || gain_db == 0.0f) return;
    // For example, -40 dB gives 10^-2, a factor of 0.01.
    const double gain = std::pow(10.0, std::clamp(static_cast<double>(gain_db), -200.0, 200.0) / 20.0);
    for (int i = 0; i < n; ++i) out[i] = static_cast<float>(out[i] * gain);
}
