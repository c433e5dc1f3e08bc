// The presets of both instruments in the DAW formats, the LV2 bundles'
// presets over again (the tests hold the two to each other), values in
// parameter order.
#pragma once

#include <cmath>

constexpr int daw_max_parameters = 9;

struct DawPreset {
    const char *name;
    // Every parameter's value, NaN where the preset leaves it as it is (a
    // value left out of a row would be 0, not NaN: write each one).
    float value[daw_max_parameters];
};

constexpr float daw_keep = NAN;

// count, frequency, spacing, spread, clear, gain, seed, rate_independent
constexpr DawPreset plinq_presets[] = {
    {"Light rain", {8.0f, 900.0f, 0.6f, 0.8f, 0.0f, -42.0f, daw_keep, daw_keep, daw_keep}},
    {"Downpour", {200.0f, 600.0f, 0.5f, 0.9f, 0.0f, -50.0f, daw_keep, daw_keep, daw_keep}},
    {"Dripping tap", {1.0f, 350.0f, 0.2f, 0.1f, 0.0f, -36.0f, daw_keep, daw_keep, daw_keep}},
};

// hardness, position, vibrato_frequency, vibrato_gain, polyphony, bend_range, gain, width, rate_independent
constexpr DawPreset zurodor_presets[] = {
    {"Soft mallets", {0.2f, 0.25f, 5.0f, 0.0f, daw_keep, daw_keep, daw_keep, daw_keep, daw_keep}},
    {"Hard mallets", {0.85f, 0.45f, 5.0f, 0.0f, daw_keep, daw_keep, daw_keep, daw_keep, daw_keep}},
    {"With vibrato", {0.5f, 0.3f, 5.5f, 0.2f, daw_keep, daw_keep, daw_keep, daw_keep, daw_keep}},
};
