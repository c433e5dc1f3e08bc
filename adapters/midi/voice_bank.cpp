#include "voice_bank.h"

namespace {

constexpr int32_t inlet_of_number[3] = {0, 1, 3};  // hardness, position, vibrato frequency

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
    for (PortValue &p : b.numbers) p = PortValue{0.0f, true};
    b.vibrato = PortValue{0.0f, true};
    b.vibrato_control = voice_bank_range[voice_bank_vibrato_gain].default_value;
    b.gain_db = voice_bank_range[voice_bank_gain].default_value;
}

void voice_bank_activate(VoiceBank &b) {
    for (PortValue &p : b.numbers) p.fresh = true;
    b.vibrato.fresh = true;
}

void voice_bank_controls(VoiceBank &b, const float (&c)[voice_bank_control_count], const MidiVoiceSink &voices) {
    float v[voice_bank_control_count];
    for (int k = 0; k < voice_bank_control_count; ++k) v[k] = control_clamp(voice_bank_range[k], c[k]);
    b.gain_db = v[voice_bank_gain];
    midi_voices_set_polyphony(b.midi, v[voice_bank_polyphony]);
    midi_voices_set_bend_range(b.midi, v[voice_bank_bend_range]);
    for (int k = 0; k < 3; ++k)
        if (port_news(b.numbers[k], v[k])) to_every_voice(voices, inlet_of_number[k], v[k]);
    b.vibrato_control = v[voice_bank_vibrato_gain];
    deliver_vibrato(b, voices);
}

void voice_bank_midi(VoiceBank &b, const uint8_t *bytes, size_t size, const MidiVoiceSink &voices) {
    midi_voices_message(b.midi, bytes, size, voices);
    deliver_vibrato(b, voices);
}

int voice_bank_voices(const VoiceBank &b) { return midi_voices_polyphony(b.midi); }

void voice_bank_mix(const VoiceBank &b, const float *const *voice_out, float *out, int n) {
    midi_voices_mix(voice_out, voice_bank_voices(b), b.gain_db, out, n);
}
