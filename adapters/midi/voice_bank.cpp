/*
 * Turns a run's controls and MIDI messages into numbers and "noteoff" sent through the host's
 * sink, and mixes the voices that the host has performed. After voice_bank_init, each run hands
 * over its controls first, then its messages, each once the voices have reached its frame. The
 * vibrato depth depends on both the control and the mod wheel, so both paths end in
 * deliver_vibrato. The mixes read the gain, width and last notes that those paths leave behind.
 */
#include "voice_bank.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr int32_t inlet_of_number[3] = {0, 1, 3};  // hardness, position, vibrato frequency

// Voices above the polyphony are told too: a value is sent only when it is news, and they may come
// into use later.
void to_every_voice(const MidiVoiceSink &voices, int inlet, float value) {
    for (int v = 0; v < midi_voices_max; ++v) voices.number(voices.context, v, inlet, value);
}

void deliver_vibrato(VoiceBank &b, const MidiVoiceSink &voices) {
    const float depth = midi_voices_vibrato_gain(b.midi, b.vibrato_control);
    if (port_news(b.vibrato, depth)) to_every_voice(voices, midi_voices_vibrato_gain_inlet, depth);
}

}  // namespace

void voice_bank_init(VoiceBank &b) {
    b = VoiceBank{};
    midi_voices_init(b.midi);
    // Marked fresh, so the first controls are delivered even where they equal the stored 0.
    for (PortValue &p : b.numbers) p = PortValue{0.0f, true};
    b.vibrato = PortValue{0.0f, true};
    b.vibrato_control = voice_bank_range[voice_bank_vibrato_gain].default_value;
    b.gain_db = voice_bank_range[voice_bank_gain].default_value;
    b.width = voice_bank_range[voice_bank_width].default_value;
    for (int32_t &n : b.pan_note) n = 60;
}

void voice_bank_activate(VoiceBank &b) {
    for (PortValue &p : b.numbers) p.fresh = true;
    b.vibrato.fresh = true;
}

void voice_bank_controls(VoiceBank &b, const float (&c)[voice_bank_control_count], const MidiVoiceSink &voices) {
    float v[voice_bank_control_count];
    for (int k = 0; k < voice_bank_control_count; ++k) v[k] = control_clamp(voice_bank_range[k], c[k]);
    b.gain_db = v[voice_bank_gain];
    b.width = v[voice_bank_width];
    midi_voices_set_polyphony(b.midi, v[voice_bank_polyphony]);
    midi_voices_set_bend_range(b.midi, v[voice_bank_bend_range]);
    for (int k = 0; k < 3; ++k)
        if (port_news(b.numbers[k], v[k])) to_every_voice(voices, inlet_of_number[k], v[k]);
    b.vibrato_control = v[voice_bank_vibrato_gain];
    deliver_vibrato(b, voices);
}

void voice_bank_midi(VoiceBank &b, const uint8_t *bytes, size_t size, const MidiVoiceSink &voices) {
    midi_voices_message(b.midi, bytes, size, voices);
    // A release sets the note to -1, so pan_note keeps the last real note and the voice holds its
    // place after the key is up.
    for (int v = 0; v < midi_voices_max; ++v)
        if (b.midi.voice[v].note >= 0) b.pan_note[v] = b.midi.voice[v].note;
    deliver_vibrato(b, voices);
}

int voice_bank_voices(const VoiceBank &b) { return midi_voices_polyphony(b.midi); }

void voice_bank_mix(const VoiceBank &b, const float *const *voice_out, float *out, int n) {
    midi_voices_mix(voice_out, voice_bank_voices(b), b.gain_db, out, n);
}

void voice_bank_mix_stereo(const VoiceBank &b, const float *const *voice_out, float *left, float *right, int n) {
    // A NaN width plays as 0.
    if (!(b.width > 0.0f) || left == right) {
        // With one buffer for both sides, panning would sum every voice into it twice.
        voice_bank_mix(b, voice_out, left, n);
        if (left != right) std::copy(left, left + n, right);
        return;
    }
    std::fill(left, left + n, 0.0f);
    std::fill(right, right + n, 0.0f);
    const double pi = 3.14159265358979323846;
    for (int k = 0; k < voice_bank_voices(b); ++k) {
        // Notes 24 to 96 across the field; the centre keeps unit gain on both sides.
        const double place = std::clamp((b.pan_note[k] - 60) / 72.0, -0.5, 0.5) * b.width;
        // At width 1, note 60 gives pi/4 and a gain of 1 on both sides; note 96 gives pi/2, so
        // about 0 on the left and 1.414 on the right.
        const double angle = (0.5 + place) * pi / 2.0;
        const auto l = static_cast<float>(std::cos(angle) * std::sqrt(2.0));
        const auto r = static_cast<float>(std::sin(angle) * std::sqrt(2.0));
        const float *v = voice_out[k];
        for (int i = 0; i < n; ++i) {
            left[i] += l * v[i];
            right[i] += r * v[i];
        }
    }
    output_gain(left, n, b.gain_db);
    output_gain(right, n, b.gain_db);
}
