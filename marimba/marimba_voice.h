// MarimbaVoice: the modal voice set up as a marimba bar and driven by six
// control values per block; a change of amplitude strikes, at times twice.
#pragma once

#include <cstdint>

#include "modal.h"

struct MarimbaVoice {
    // Control slots, in inlet order.
    float hardness;
    float position;
    float amplitude;
    float vibrato_frequency;
    float vibrato_gain;
    float frequency;
    // Values applied last.
    float last_frequency;
    float last_hardness;
    float last_position;
    float last_amplitude;
    ModalVoice modal;
    // The host object's connection flags live here, so that its record and
    // this voice share one layout; the voice never touches them.
    int16_t connected[6];
    int32_t extra_strikes;  // repeats still to play after the current strike
    float sample_rate;      // the host's current rate; drives the vibrato rate only
};

// Inputs of one block, in inlet order.
enum MarimbaInput { marimba_hardness, marimba_position, marimba_amplitude, marimba_vibrato_frequency,
                    marimba_vibrato_gain, marimba_frequency, marimba_input_count };

void marimba_init(MarimbaVoice &v, float sample_rate);
void marimba_set_hardness(MarimbaVoice &v, float hardness);
void marimba_set_position(MarimbaVoice &v, float position);
void marimba_strike(MarimbaVoice &v, float amplitude);
void marimba_render(MarimbaVoice &v, const float (&inputs)[marimba_input_count], float *out, int32_t n);
// A new host rate: the vibrato follows it, and a finite, positive rate other
// than the one the modes are tuned with retunes them, so a bar keeps its pitch
// when the host changes rate.
void marimba_set_host_rate(MarimbaVoice &v, float sample_rate);
