// zurodor as an instrument, free of any plug-in format: sixteen zurodor~
// objects as the voices of the voice bank. A run is begun with its controls,
// fed its MIDI events and ended; each event takes effect at its frame.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lv2_object.h"
#include "ports.h"
#include "random_stream.h"
#include "voice_bank.h"

enum ZurodorPort { zurodor_hardness, zurodor_position, zurodor_vibrato_frequency, zurodor_vibrato_gain,
                   zurodor_polyphony, zurodor_bend_range, zurodor_gain, zurodor_width, zurodor_rate_independent,
                   zurodor_control_count };
static_assert(static_cast<int>(zurodor_control_count) == static_cast<int>(voice_bank_control_count));

// The control ports' ranges, as zurodor.ttl declares them.
inline constexpr const ControlRange (&zurodor_port_range)[zurodor_control_count] = voice_bank_range;

struct ZurodorAdapter {
    Lv2Object voice[midi_voices_max];
    int32_t created;
    VoiceBank bank;
    // The voices' random stream, their own whatever thread runs them; from
    // the unseeded state at each activation, so a session plays the same.
    RandomStream stream;
    // The run in progress.
    float *left;
    float *right;
    uint32_t frames;
    uint32_t done;
    float out[midi_voices_max][lv2_chunk];
    float zeros[lv2_chunk];  // the inlets' vectors, never connected
};

bool zurodor_adapter_init(ZurodorAdapter &a, float rate, int (*plugin_main)(void), bool rate_independent = false);
// The voices made again in the other form of the model when `rate_independent`
// asks for it (a step for activation, off the audio thread).
void zurodor_adapter_form(ZurodorAdapter &a, bool rate_independent);
void zurodor_adapter_activate(ZurodorAdapter &a);
void zurodor_adapter_begin(ZurodorAdapter &a, const float (&controls)[zurodor_control_count], float *left,
                           float *right, uint32_t n);
// One MIDI message at a frame of the run; frames before the last event's or
// past the run's end are taken as that event's frame or the end.
void zurodor_adapter_event(ZurodorAdapter &a, int64_t frame, const uint8_t *bytes, size_t size);
void zurodor_adapter_end(ZurodorAdapter &a);
void zurodor_adapter_free(ZurodorAdapter &a);
