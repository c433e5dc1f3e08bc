// zurodor as an LV2 instrument, free of LV2: sixteen zurodor~ objects as
// voices, played from MIDI through the note-to-voice rule. A run is begun
// with its controls, fed its MIDI events and ended; each event takes effect
// at its frame.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lv2_object.h"
#include "midi_voices.h"
#include "ports.h"

enum ZurodorPort { zurodor_hardness, zurodor_position, zurodor_vibrato_frequency, zurodor_vibrato_gain,
                   zurodor_polyphony, zurodor_bend_range, zurodor_gain, zurodor_control_count };

// The control ports' ranges, as zurodor.ttl declares them. A host may still
// send any value; the adapter holds the voices' controls to these, since a
// hardness of -1e38 alone drives a voice to 1e36 and sixteen of them, with
// gain, past the float range.
struct PortRange {
    float minimum;
    float maximum;
};
constexpr PortRange zurodor_port_range[zurodor_control_count] = {
    {0.0f, 1.0f}, {0.0f, 1.0f}, {0.0f, 20.0f}, {0.0f, 1.0f}, {1.0f, 16.0f}, {0.0f, 24.0f}, {-60.0f, 24.0f}};

struct ZurodorAdapter {
    Lv2Object voice[midi_voices_max];
    int32_t created;
    MidiVoices midi;
    PortValue numbers[3];  // hardness, position, vibrato frequency
    PortValue vibrato;     // the depth delivered, after the mod wheel
    float vibrato_control;
    // The run in progress.
    float *left;
    float *right;
    uint32_t frames;
    uint32_t done;
    float gain_db;
    float out[midi_voices_max][lv2_chunk];
    float zeros[lv2_chunk];  // the inlets' vectors, never connected
};

bool zurodor_adapter_init(ZurodorAdapter &a, float rate, int (*plugin_main)(void));
void zurodor_adapter_activate(ZurodorAdapter &a);
void zurodor_adapter_begin(ZurodorAdapter &a, const float (&controls)[zurodor_control_count], float *left,
                           float *right, uint32_t n);
// One MIDI message at a frame of the run; frames before the last event's or
// past the run's end are taken as that event's frame or the end.
void zurodor_adapter_event(ZurodorAdapter &a, int64_t frame, const uint8_t *bytes, size_t size);
void zurodor_adapter_end(ZurodorAdapter &a);
void zurodor_adapter_free(ZurodorAdapter &a);
