// MidiVoices: MIDI notes, pedal, bend and mod wheel turned into numbers and
// "noteoff" messages for a bank of one-voice marimba objects. Host free: the
// adapter that owns the voices hands in a sink for what the rule sends.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int midi_voices_max = 16;

struct MidiVoiceSink {  // what the rule asks of its host adapter
    void *context;
    void (*number)(void *context, int voice, int inlet, float value);  // a number to an inlet of a voice
    void (*noteoff)(void *context, int voice);                          // "noteoff" to a voice
};

struct MidiVoice {
    int32_t note;       // the note held, or -1
    uint8_t held;       // key down
    uint8_t sustained;  // key up while the pedal is down: its "noteoff" waits
    uint64_t age;       // the event count at its last note-on, or when it became free; 0: never used
    float amplitude;    // the number last delivered to its amplitude inlet
};

struct MidiVoices {
    int32_t polyphony;
    float bend_range;      // semitones at full bend
    int32_t bend;          // the last 14-bit pitch-bend value, 8192 at rest
    uint8_t sustain;       // pedal down
    uint8_t mod_wheel_seen;
    uint8_t mod_wheel;     // 0..127, read only once mod_wheel_seen
    uint64_t clock;        // counts note events, for the voices' ages
    MidiVoice voice[midi_voices_max];
};

// Inlets of a voice that the rule delivers to.
constexpr int midi_voices_amplitude_inlet = 2;
constexpr int midi_voices_vibrato_gain_inlet = 4;
constexpr int midi_voices_frequency_inlet = 5;

void midi_voices_init(MidiVoices &m);                             // polyphony 8, bend range 2, no notes
void midi_voices_set_polyphony(MidiVoices &m, float value);       // rounds, clamps to 1..16; NaN keeps the current value
void midi_voices_set_bend_range(MidiVoices &m, float semitones);  // non-finite keeps the current value
int midi_voices_polyphony(const MidiVoices &m);
// One complete MIDI message, status byte first; anything else is ignored.
void midi_voices_message(MidiVoices &m, const uint8_t *bytes, size_t size, const MidiVoiceSink &sink);
// The vibrato depth for inlet 4, given the control's value and the mod wheel.
float midi_voices_vibrato_gain(const MidiVoices &m, float control_value);
// out = voice 0 + voice 1 + ... (in that order, starting from voice 0's samples), then the gain in dB (0 dB: untouched).
void midi_voices_mix(const float *const *voice_out, int voices, float gain_db, float *out, int n);
// The frequency that a note gets at the current bend, as delivered to inlet 5.
float midi_voices_note_frequency(const MidiVoices &m, int note);
