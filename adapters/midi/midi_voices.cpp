// MidiVoices: voice choice, sustain, bend and the voices' mix.
#include "midi_voices.h"

#include "controls.h"

#include <algorithm>
#include <cmath>

namespace {

bool sounding(const MidiVoice &v) { return v.held || v.sustained; }

// A voice whose key is up and whose "noteoff" has gone out is free from now.
void release(MidiVoices &m, int i, const MidiVoiceSink &sink) {
    MidiVoice &v = m.voice[i];
    v.note = -1;
    v.held = 0;
    v.sustained = 0;
    // From here the age dates the release, not the note-on, which lets choose_voice find the voice
    // that has been free longest.
    v.age = m.clock;
    sink.noteoff(sink.context, i);
}

// A sounding voice with the same note is taken first, so a repeated key strikes its own voice
// again; then a free voice, then the oldest. Only voices below the polyphony are looked at.
int choose_voice(const MidiVoices &m, int note) {
    const int p = m.polyphony;
    for (int i = 0; i < p; ++i)
        if (sounding(m.voice[i]) && m.voice[i].note == note) return i;
    // Free longest: a voice never used has age 0, older than any release.
    int best = -1;
    for (int i = 0; i < p; ++i)
        if (!sounding(m.voice[i]) && (best < 0 || m.voice[i].age < m.voice[best].age)) best = i;
    if (best >= 0) return best;
    // All busy: the note that started earliest gives way.
    best = 0;
    for (int i = 1; i < p; ++i)
        if (m.voice[i].age < m.voice[best].age) best = i;
    return best;
}

void note_on(MidiVoices &m, int note, int velocity, const MidiVoiceSink &sink) {
    ++m.clock;
    const int i = choose_voice(m, note);
    MidiVoice &v = m.voice[i];
    v.note = note;
    v.held = 1;
    v.sustained = 0;
    v.age = m.clock;
    // The frequency goes first because the amplitude strikes: the new note starts at its own
    // pitch.
    sink.number(sink.context, i, midi_voices_frequency_inlet, midi_voices_note_frequency(m, note));
    // The voice strikes on a change of amplitude only, so a repeated velocity
    // is nudged by one step toward zero to strike again.
    float a = static_cast<float>(velocity) / 127.0f;
    // Velocity 64 three times running on one voice sends 64/127, the float just below it, then
    // 64/127 again, as the comparison is with the last number sent.
    if (a == v.amplitude) a = std::nextafter(a, 0.0f);
    v.amplitude = a;
    sink.number(sink.context, i, midi_voices_amplitude_inlet, a);
}

void note_off(MidiVoices &m, int note, const MidiVoiceSink &sink) {
    ++m.clock;
    // All sixteen voices are searched, since the polyphony may have been lowered while a key was
    // down.
    for (int i = 0; i < midi_voices_max; ++i) {
        MidiVoice &v = m.voice[i];
        if (!v.held || v.note != note) continue;
        // Under the pedal the voice keeps its note, so it still follows the bend and the same key
        // can take it again.
        if (m.sustain) {
            v.held = 0;
            v.sustained = 1;
        } else {
            release(m, i, sink);
        }
    }
}

void sustain(MidiVoices &m, bool down, const MidiVoiceSink &sink) {
    // Only the change from down to up releases, and only voices whose key is already up; repeated
    // pedal-up messages do nothing.
    if (!down && m.sustain) {
        ++m.clock;
        for (int i = 0; i < midi_voices_max; ++i)
            if (m.voice[i].sustained) release(m, i, sink);
    }
    m.sustain = down ? 1 : 0;
}

void all_notes_off(MidiVoices &m, const MidiVoiceSink &sink) {
    ++m.clock;
    for (int i = 0; i < midi_voices_max; ++i) {
        if (sounding(m.voice[i])) {
            release(m, i, sink);
        } else {
            sink.noteoff(sink.context, i);  // a free voice keeps its age
        }
    }
}

void pitch_bend(MidiVoices &m, int value, const MidiVoiceSink &sink) {
    m.bend = value;
    for (int i = 0; i < midi_voices_max; ++i)
        if (sounding(m.voice[i]))
            sink.number(sink.context, i, midi_voices_frequency_inlet, midi_voices_note_frequency(m, m.voice[i].note));
}

}  // namespace

void midi_voices_init(MidiVoices &m) {
    m = MidiVoices{};
    m.polyphony = 8;
    m.bend_range = 2.0f;
    m.bend = 8192;
    for (MidiVoice &v : m.voice) v.note = -1;
}

void midi_voices_set_polyphony(MidiVoices &m, float value) {
    // NaN passes through std::clamp, and its cast to an integer would be undefined. Otherwise 0.2
    // gives 1, 7.5 gives 8 and 99 gives 16.
    if (std::isnan(value)) return;
    const float r = std::round(std::clamp(value, 1.0f, static_cast<float>(midi_voices_max)));
    m.polyphony = static_cast<int32_t>(r);
}

void midi_voices_set_bend_range(MidiVoices &m, float semitones) {
    if (std::isfinite(semitones)) m.bend_range = semitones;
}

int midi_voices_polyphony(const MidiVoices &m) { return m.polyphony; }

float midi_voices_note_frequency(const MidiVoices &m, int note) {
    // With a range of 2, bend 0 is exactly -2 semitones and bend 16383 just under +2, as there is
    // one step fewer above 8192 than below it.
    const double bend = static_cast<double>(m.bend_range) * (m.bend - 8192) / 8192.0;
    return static_cast<float>(440.0 * std::pow(2.0, (note - 69 + bend) / 12.0));
}

void midi_voices_message(MidiVoices &m, const uint8_t *bytes, size_t size, const MidiVoiceSink &sink) {
    if (!bytes || size != 3) return;  // every message handled here has two data bytes
    // The channel in the low four bits is dropped, so every channel plays the same bank.
    const int status = bytes[0] & 0xF0;
    const int d1 = bytes[1], d2 = bytes[2];
    if (d1 > 0x7F || d2 > 0x7F) return;
    switch (status) {
        case 0x90:
            if (d2 > 0) {
                note_on(m, d1, d2, sink);
                break;
            }
            [[fallthrough]];
        case 0x80: note_off(m, d1, sink); break;
        case 0xB0:
            if (d1 == 64) {
                sustain(m, d2 >= 64, sink);
            } else if (d1 == 120 || d1 == 123) {
                all_notes_off(m, sink);
            } else if (d1 == 1) {
                m.mod_wheel_seen = 1;
                m.mod_wheel = static_cast<uint8_t>(d2);
            }
            break;
        case 0xE0: pitch_bend(m, d1 | (d2 << 7), sink); break;
        default: break;
    }
}

float midi_voices_vibrato_gain(const MidiVoices &m, float control_value) {
    // Until the wheel first moves the control stands alone; after that the wheel scales it: 0.5
    // with the wheel at 64 gives about 0.252.
    if (!m.mod_wheel_seen) return control_value;
    return static_cast<float>(static_cast<double>(control_value) * m.mod_wheel / 127.0);
}

void midi_voices_mix(const float *const *voice_out, int voices, float gain_db, float *out, int n) {
    if (n <= 0) return;
    if (voices <= 0) {
        std::fill(out, out + n, 0.0f);
        return;
    }
    // Copy first: a sum started at 0.0 would turn -0 into +0.
    if (out != voice_out[0]) std::copy(voice_out[0], voice_out[0] + n, out);
    // The output may be voice 0's own buffer but not a later voice's, which the copy above would
    // have overwritten.
    for (int k = 1; k < voices; ++k) {
        const float *v = voice_out[k];
        for (int i = 0; i < n; ++i) out[i] += v[i];
    }
    output_gain(out, n, gain_db);
}
