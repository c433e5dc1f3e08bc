// MarimbaVoice: the modal voice set up as a marimba bar and driven by six
// control values per block; a change of amplitude strikes, at times twice.
#pragma once

#include <cstdint>

#include "modal.h"

// The fields keep the order of the zurodor~ object record, which holds this
// voice after its header.
struct MarimbaVoice {
    // Slots written by the host object, in inlet order; read once per block.
    float hardness;
    float position;
    float amplitude;  // a change strikes
    float vibrato_frequency;
    float vibrato_gain;
    float frequency;

    // Values applied last: a control is applied when its value differs.
    float last_frequency;
    float last_hardness;
    float last_position;
    float last_amplitude;

    // State.
    ModalVoice modal;
    int16_t connected[6];   // the host object's flags; its record places them here
    int32_t extra_strikes;  // repeats still to play after the current strike

    // The host's rate, from creation and each start of audio; drives the vibrato rate only.
    float sample_rate;
};

// Inputs of one block, in inlet order.
enum MarimbaInput { marimba_hardness, marimba_position, marimba_amplitude, marimba_vibrato_frequency,
                    marimba_vibrato_gain, marimba_frequency, marimba_input_count };

// RATE_INDEPENDENT: the voice acts per second at the creation rate as it does at
// 44100 Hz (where both forms are the same, bit for bit).
void marimba_init(MarimbaVoice &v, float sample_rate, bool rate_independent = false);
// Gives back the two table buffers that marimba_init took (the strike
// table's, then the vibrato table's); a buffer the host refused is skipped.
void marimba_free(MarimbaVoice &v);
void marimba_set_hardness(MarimbaVoice &v, float hardness);
void marimba_set_position(MarimbaVoice &v, float position);
void marimba_strike(MarimbaVoice &v, float amplitude);
// One block: the controls, then the samples.
void marimba_render(MarimbaVoice &v, const float (&inputs)[marimba_input_count], float *out, int32_t n);
// The two halves of a block. The controls that differ from the ones applied
// last take effect, in a fixed order (frequency, hardness, position,
// amplitude), then the vibrato rate and depth, also when n is 0.
void marimba_apply_controls(MarimbaVoice &v, const float (&inputs)[marimba_input_count]);
// n samples of the voice as it stands, with the modes as one four-lane vector
// (a block of one or two samples is ticked on the voice in place).
void marimba_render_samples(MarimbaVoice &v, float *out, int32_t n);
// A new host rate: the vibrato follows it, and a finite, positive rate other
// than the one the modes are tuned with retunes them, so a bar keeps its pitch
// when the host changes rate.
void marimba_set_host_rate(MarimbaVoice &v, float sample_rate);
