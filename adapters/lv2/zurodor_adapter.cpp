// zurodor as an LV2 instrument: controls to every voice, the run split at
// each MIDI event, the voices in use mixed in voice order.
#include "zurodor_adapter.h"

#include <algorithm>

namespace {

// Turns one run into voice calls in three steps: begin stores the outputs and delivers changed
// controls, each event first performs the frames before it and then changes the voices, and end
// performs the rest. `done` marks how far the run has got and only grows within it, so begin must
// come first and end last. The note-to-voice rule reaches the objects through the two sink
// functions, whose context is the adapter.
constexpr int32_t inlet_of_number[3] = {0, 1, 3};  // hardness, position, vibrato frequency

// A NaN passes through: the voices never take it as a change.
float in_range(const float (&c)[zurodor_control_count], int port) {
    const PortRange r = zurodor_port_range[port];
    const float v = c[port];
    return v < r.minimum ? r.minimum : v > r.maximum ? r.maximum : v;
}

void to_voice(void *context, int voice, int inlet, float value) {
    auto &a = *static_cast<ZurodorAdapter *>(context);
    lv2obj_number(a.voice[voice], inlet, static_cast<double>(value));
}

void noteoff_to_voice(void *context, int voice) {
    auto &a = *static_cast<ZurodorAdapter *>(context);
    lv2obj_message(a.voice[voice], "noteoff");
}

// Called at the start of a run and after each MIDI message, since the mod wheel scales the depth:
// a control of 0.8 with the wheel at 64 gives about 0.403.
void deliver_vibrato(ZurodorAdapter &a) {
    const float depth = midi_voices_vibrato_gain(a.midi, a.vibrato_control);
    if (!port_news(a.vibrato, depth)) return;
    for (Lv2Object &v : a.voice) lv2obj_number(v, midi_voices_vibrato_gain_inlet, static_cast<double>(depth));
}

void set_chain(ZurodorAdapter &a, int v, int32_t n) {
    float *vectors[7] = {a.zeros, a.zeros, a.zeros, a.zeros, a.zeros, a.zeros, a.out[v]};
    lv2obj_dsp(a.voice[v], vectors, n);
}

// Performs the frames of the run up to `until`.
void perform_until(ZurodorAdapter &a, uint32_t until) {
    // Voices from this number up are neither performed nor mixed.
    const int voices = midi_voices_polyphony(a.midi);
    const float *outs[midi_voices_max];
    while (a.done < until) {
        const auto piece = static_cast<int32_t>(std::min<uint32_t>(until - a.done, lv2_chunk));
        for (int v = 0; v < voices; ++v) {
            // Checked for each voice, because one that sat outside the polyphony still has the
            // length it last performed.
            if (a.voice[v].vector_length != piece) set_chain(a, v, piece);
            lv2obj_perform(a.voice[v]);
            outs[v] = a.out[v];
        }
        if (a.left) {
            midi_voices_mix(outs, voices, a.gain_db, a.left + a.done, piece);
            // Both outputs carry the same mix, so it is computed once and copied, unless the host
            // gave one buffer for both.
            if (a.right && a.right != a.left) std::copy(a.left + a.done, a.left + a.done + piece, a.right + a.done);
        } else if (a.right) {
            midi_voices_mix(outs, voices, a.gain_db, a.right + a.done, piece);
        }
        // Advances even with no output connected, so the voices keep time.
        a.done += static_cast<uint32_t>(piece);
    }
}

}  // namespace

bool zurodor_adapter_init(ZurodorAdapter &a, float rate, int (*plugin_main)(void)) {
    a.created = 0;
    midi_voices_init(a.midi);
    for (PortValue &p : a.numbers) p = PortValue{0.0f, true};
    a.vibrato = PortValue{0.0f, true};
    if (!lv2obj_load("zurodor~", plugin_main)) return false;
    // `created` counts only finished voices, so after a failure partway zurodor_adapter_free
    // releases exactly those. A voice that lv2obj_new refused has nothing to free.
    for (; a.created < midi_voices_max; ++a.created) {
        Lv2Object &v = a.voice[a.created];
        if (!lv2obj_new(v, rate)) return false;
        if (v.inlets != 6 || v.outlets != 1) {
            ++a.created;  // made, so freed with the rest
            return false;
        }
    }
    return true;
}

void zurodor_adapter_activate(ZurodorAdapter &a) {
    for (PortValue &p : a.numbers) p.fresh = true;
    a.vibrato.fresh = true;
    for (int v = 0; v < a.created; ++v) set_chain(a, v, lv2_chunk);
}

void zurodor_adapter_begin(ZurodorAdapter &a, const float (&c)[zurodor_control_count], float *left, float *right,
                           uint32_t n) {
    a.left = left;
    a.right = right;
    a.frames = n;
    a.done = 0;
    a.gain_db = c[zurodor_gain];
    // Passed on without in_range: the callee ignores NaN, clamps and rounds, so 4.6 gives 5
    // voices.
    midi_voices_set_polyphony(a.midi, c[zurodor_polyphony]);
    midi_voices_set_bend_range(a.midi, c[zurodor_bend_range]);
    const float numbers[3] = {in_range(c, zurodor_hardness), in_range(c, zurodor_position),
                              in_range(c, zurodor_vibrato_frequency)};
    for (int k = 0; k < 3; ++k) {
        if (!port_news(a.numbers[k], numbers[k])) continue;
        // Goes to voices outside the polyphony too, so they are up to date when it is raised.
        for (Lv2Object &v : a.voice) lv2obj_number(v, inlet_of_number[k], static_cast<double>(numbers[k]));
    }
    // Kept for the run, because later events work out the depth from it again.
    a.vibrato_control = in_range(c, zurodor_vibrato_gain);
    deliver_vibrato(a);
}

void zurodor_adapter_event(ZurodorAdapter &a, int64_t frame, const uint8_t *bytes, size_t size) {
    // With 128 of 256 frames done, frame 300 becomes 256 and frame -5 becomes 128, so time never
    // runs backwards.
    const auto at = static_cast<uint32_t>(std::clamp<int64_t>(frame, a.done, a.frames));
    // The earlier frames must sound before the message alters the voices.
    perform_until(a, at);
    const MidiVoiceSink sink{&a, to_voice, noteoff_to_voice};
    midi_voices_message(a.midi, bytes, size, sink);
    deliver_vibrato(a);
}

// Without this call the frames after the last event would stay unwritten.
void zurodor_adapter_end(ZurodorAdapter &a) { perform_until(a, a.frames); }

void zurodor_adapter_free(ZurodorAdapter &a) {
    for (int v = 0; v < a.created; ++v) lv2obj_free(a.voice[v]);
    // A second call then finds no voices to free.
    a.created = 0;
}
