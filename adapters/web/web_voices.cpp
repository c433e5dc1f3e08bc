// zurodor~ played from MIDI in the page: the voice bank's sixteen voices as
// objects of one module that draw from one stream, the bank's (as the LV2
// instrument's voices draw from one generator), played as the LV2 instrument
// plays them.
#include <cstdint>

#include "voice_bank.h"
#include "web_object.h"
#include "zurodor_bank.h"

namespace {

constexpr int max_pending = 4096;  // MIDI messages waiting for the next quantum

}  // namespace

struct WebVoices {
    WebObject *voice[midi_voices_max] = {};
    VoiceBank bank{};
    float controls[voice_bank_control_count] = {};
    uint8_t pending[max_pending][3] = {};
    int32_t pending_count = 0;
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

}  // namespace

extern "C" {

// Sixteen voices at a sample rate, or null.
WEB_API(web_voices_new) WebVoices *web_voices_new(float sample_rate);
WEB_API(web_voices_free) void web_voices_free(WebVoices *v);
// Controls, taken at the start of the next quantum and held to their ranges:
// 0 hardness, 1 position, 2 vibrato frequency, 3 vibrato gain, 4 polyphony,
// 5 bend range (semitones), 6 gain (dB), 7 width (the page plays in mono:
// taken, not heard). Returns 0 for an unknown control.
WEB_API(web_voices_control) int32_t web_voices_control(WebVoices *v, int32_t control, float value);
// A three-byte MIDI message, played at the start of the next quantum after
// those before it; a queue of 4096 waiting messages takes no more.
WEB_API(web_voices_midi) int32_t web_voices_midi(WebVoices *v, int32_t status, int32_t data1, int32_t data2);
WEB_API(web_voices_polyphony) int32_t web_voices_polyphony(const WebVoices *v);
// One quantum of the mix; the samples stay readable until the next call.
WEB_API(web_voices_process) float *web_voices_process(WebVoices *v);

WebVoices *web_voices_new(float sample_rate) {
    auto *v = new WebVoices;
    voice_bank_init(v->bank);
    for (int k = 0; k < voice_bank_control_count; ++k) v->controls[k] = voice_bank_range[k].default_value;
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
    if (!v || control < 0 || control >= voice_bank_control_count) return 0;
    v->controls[control] = value;
    return 1;
}

int32_t web_voices_midi(WebVoices *v, int32_t status, int32_t data1, int32_t data2) {
    if (!v || v->pending_count == max_pending) return 0;
    uint8_t *m = v->pending[v->pending_count++];
    const int32_t bytes[3] = {status, data1, data2};
    for (int k = 0; k < 3; ++k) m[k] = static_cast<uint8_t>(bytes[k] < 0 || bytes[k] > 255 ? 0 : bytes[k]);
    return 1;
}

int32_t web_voices_polyphony(const WebVoices *v) { return v ? voice_bank_voices(v->bank) : 0; }

float *web_voices_process(WebVoices *v) {
    if (!v) return nullptr;
    const MidiVoiceSink sink{v, to_voice, noteoff_to_voice};
    voice_bank_controls(v->bank, v->controls, sink);
    for (int32_t i = 0; i < v->pending_count; ++i) voice_bank_midi(v->bank, v->pending[i], 3, sink);
    v->pending_count = 0;
    const int voices = voice_bank_voices(v->bank);
    const float *outs[midi_voices_max];
    hostcore::Object *objects[midi_voices_max];
    for (int k = 0; k < voices; ++k) {
        web::prepare(v->voice[k]);
        objects[k] = v->voice[k];
    }
    zurodor_bank_perform(objects, voices);
    for (int k = 0; k < voices; ++k) outs[k] = web_outlet(v->voice[k], 0);
    voice_bank_mix(v->bank, outs, v->out, web_quantum);
    return v->out;
}

}  // extern "C"
