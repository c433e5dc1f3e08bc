// VoiceBank: the marimba instrument's controls and MIDI for a bank of
// sixteen one-voice zurodor~ objects, whichever host holds them. The controls
// are held to their ranges and delivered to every voice when they change;
// MIDI goes through the note-to-voice rule; the voices in use are mixed in
// voice order. The host hands in a sink through which the bank reaches its
// voices, and performs them itself.
#pragma once

#include <cstddef>
#include <cstdint>

#include "controls.h"
#include "midi_voices.h"

enum VoiceBankControl { voice_bank_hardness, voice_bank_position, voice_bank_vibrato_frequency,
                        voice_bank_vibrato_gain, voice_bank_polyphony, voice_bank_bend_range, voice_bank_gain,
                        voice_bank_width, voice_bank_rate_independent, voice_bank_control_count };

// The controls' ranges and defaults, as the instrument shows them to hosts.
// At 0 dB the voices sum as they come: one full-velocity note peaks near
// 0 dBFS, a 16-note chord up to +24 dBFS (+33 with the hardest sticks); the
// default gain keeps such a chord at the default hardness below full scale.
// A hardness of -1e38 alone drives a voice to 1e36, and sixteen of them, with
// gain, past the float range: hence the ranges hold for every host.
constexpr ControlRange voice_bank_range[voice_bank_control_count] = {
    {0.0f, 1.0f, 0.5f},   {0.0f, 1.0f, 0.3f},  {0.0f, 20.0f, 5.0f},  {0.0f, 1.0f, 0.0f},
    {1.0f, 16.0f, 8.0f},  {0.0f, 24.0f, 2.0f}, {-60.0f, 24.0f, -27.0f}, {0.0f, 1.0f, 0.0f},
    {0.0f, 1.0f, 1.0f}};  // rate_independent: the voices' form, which their host chooses as it makes them

struct VoiceBank {
    MidiVoices midi;
    PortValue numbers[3];  // hardness, position, vibrato frequency
    PortValue vibrato;     // the depth delivered, after the mod wheel
    float vibrato_control;
    float gain_db;
    float width;
    int32_t pan_note[midi_voices_max];  // the note each voice was last tuned to, for its place in the field
};

void voice_bank_init(VoiceBank &b);
// Every control is delivered again at the next voice_bank_controls.
void voice_bank_activate(VoiceBank &b);
// The controls of a run, in VoiceBankControl order, before its first frame.
void voice_bank_controls(VoiceBank &b, const float (&controls)[voice_bank_control_count], const MidiVoiceSink &voices);
// One MIDI message, at the frame the host has performed the voices up to.
void voice_bank_midi(VoiceBank &b, const uint8_t *bytes, size_t size, const MidiVoiceSink &voices);
// The voices in use: 0 to this, less one.
int voice_bank_voices(const VoiceBank &b);
// out = the voices in use, summed in voice order, then the gain.
void voice_bank_mix(const VoiceBank &b, const float *const *voice_out, float *out, int n);
// Two outputs: at width 0 each the mono mix, bit for bit; above it, each voice
// panned by its note (low to the left) with constant power, as far from the
// centre as the width says, then the gain.
void voice_bank_mix_stereo(const VoiceBank &b, const float *const *voice_out, float *left, float *right, int n);
