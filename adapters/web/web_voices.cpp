// zurodor~ played from MIDI in the page: sixteen objects as voices that
// draw from one stream, the bank's (as the LV2 instrument's voices draw from
// one generator), the shared note-to-voice rule, controls to every voice, the voices
// in use mixed in voice order, as the LV2 instrument plays them.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "midi_voices.h"
#include "web_object.h"

namespace {

enum Control { hardness, position, vibrato_frequency, vibrato_gain, polyphony, bend_range, gain, control_count };

constexpr int32_t inlet_of_number[3] = {0, 1, 3};  // hardness, position, vibrato frequency

// A control is news when its bits differ from those delivered last, so a NaN
// is delivered once, not at every quantum.
struct Delivered {
    float value = 0.0f;
    bool fresh = true;
};

bool news(Delivered &d, float value) {
    uint32_t a, b;
    std::memcpy(&a, &value, sizeof a);
    std::memcpy(&b, &d.value, sizeof b);
    if (!d.fresh && a == b) return false;
    d.value = value;
    d.fresh = false;
    return true;
}

}  // namespace

struct WebVoices {
    WebObject *voice[midi_voices_max] = {};
    MidiVoices midi{};
    float controls[control_count] = {0.5f, 0.3f, 5.0f, 0.0f, 8.0f, 2.0f, 0.0f};  // the LV2 instrument's defaults
    Delivered numbers[3];
    Delivered vibrato;
    std::vector<uint8_t> pending;  // MIDI messages for the next quantum, three bytes each
    float out[web_quantum] = {};
    RandomStream stream;  // from the unseeded state, at every new bank
};

namespace {

void to_voice(void *context, int voice, int inlet, float value) {
    web_float(static_cast<WebVoices *>(context)->voice[voice], inlet, static_cast<double>(value));
}

void noteoff_to_voice(void *context, int voice) {
    web::send_message(static_cast<WebVoices *>(context)->voice[voice], 0, "noteoff", {});
}

void deliver_vibrato(WebVoices &v) {
    const float depth = midi_voices_vibrato_gain(v.midi, v.controls[vibrato_gain]);
    if (!news(v.vibrato, depth)) return;
    for (WebObject *o : v.voice) web_float(o, midi_voices_vibrato_gain_inlet, static_cast<double>(depth));
}

}  // namespace

extern "C" {

// Sixteen voices at a sample rate, or null.
WEB_API(web_voices_new) WebVoices *web_voices_new(float sample_rate);
WEB_API(web_voices_free) void web_voices_free(WebVoices *v);
// Controls, taken at the start of the next quantum: 0 hardness, 1 position,
// 2 vibrato frequency, 3 vibrato gain, 4 polyphony, 5 bend range (semitones),
// 6 gain (dB). Returns 0 for an unknown control.
WEB_API(web_voices_control) int32_t web_voices_control(WebVoices *v, int32_t control, float value);
// A three-byte MIDI message, played at the start of the next quantum after
// those before it; a queue of more than 4096 waiting messages takes no more.
WEB_API(web_voices_midi) int32_t web_voices_midi(WebVoices *v, int32_t status, int32_t data1, int32_t data2);
WEB_API(web_voices_polyphony) int32_t web_voices_polyphony(const WebVoices *v);
// One quantum of the mix; the samples stay readable until the next call.
WEB_API(web_voices_process) float *web_voices_process(WebVoices *v);

WebVoices *web_voices_new(float sample_rate) {
    auto *v = new WebVoices;
    midi_voices_init(v->midi);
    for (WebObject *&o : v->voice) {
        o = web_object_new(sample_rate);
        if (!o || o->inlets != 6 || o->outlets != 1) {
            web_voices_free(v);
            return nullptr;
        }
        o->stream = &v->stream;
    }
    return v;
}

void web_voices_free(WebVoices *v) {
    if (!v) return;
    for (WebObject *o : v->voice) web_object_free(o);
    delete v;
}

int32_t web_voices_control(WebVoices *v, int32_t control, float value) {
    if (!v || control < 0 || control >= control_count) return 0;
    v->controls[control] = value;
    return 1;
}

int32_t web_voices_midi(WebVoices *v, int32_t status, int32_t data1, int32_t data2) {
    if (!v || v->pending.size() >= 3 * 4096) return 0;
    for (int32_t b : {status, data1, data2}) v->pending.push_back(static_cast<uint8_t>(b < 0 || b > 255 ? 0 : b));
    return 1;
}

int32_t web_voices_polyphony(const WebVoices *v) { return v ? midi_voices_polyphony(v->midi) : 0; }

float *web_voices_process(WebVoices *v) {
    if (!v) return nullptr;
    const float *c = v->controls;
    midi_voices_set_polyphony(v->midi, c[polyphony]);
    midi_voices_set_bend_range(v->midi, c[bend_range]);
    const float numbers[3] = {c[hardness], c[position], c[vibrato_frequency]};
    for (int k = 0; k < 3; ++k) {
        if (!news(v->numbers[k], numbers[k])) continue;
        for (WebObject *o : v->voice) web_float(o, inlet_of_number[k], static_cast<double>(numbers[k]));
    }
    deliver_vibrato(*v);
    const MidiVoiceSink sink{v, to_voice, noteoff_to_voice};
    for (std::size_t i = 0; i + 3 <= v->pending.size(); i += 3) {
        midi_voices_message(v->midi, v->pending.data() + i, 3, sink);
        deliver_vibrato(*v);
    }
    v->pending.clear();
    const int voices = midi_voices_polyphony(v->midi);
    const float *outs[midi_voices_max];
    for (int k = 0; k < voices; ++k) {
        web_process(v->voice[k]);
        outs[k] = web_outlet(v->voice[k], 0);
    }
    const float gain_db = c[gain];
    midi_voices_mix(outs, voices, gain_db, v->out, web_quantum);
    return v->out;
}

}  // extern "C"
