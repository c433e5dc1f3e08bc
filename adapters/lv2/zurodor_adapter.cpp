// zurodor as an instrument: the voice bank's sixteen voices as zurodor~
// objects, the run split at each MIDI event.
#include "zurodor_adapter.h"

#include <algorithm>

#include "marimba_rand.h"
#include "zurodor_bank.h"

namespace {

void to_voice(void *context, int voice, int inlet, float value) {
    auto &a = *static_cast<ZurodorAdapter *>(context);
    lv2obj_number(a.voice[voice], inlet, static_cast<double>(value));
}

void noteoff_to_voice(void *context, int voice) {
    auto &a = *static_cast<ZurodorAdapter *>(context);
    lv2obj_message(a.voice[voice], "noteoff");
}

MidiVoiceSink voices_of(ZurodorAdapter &a) { return MidiVoiceSink{&a, to_voice, noteoff_to_voice}; }

// Six inlets share one block of zeros, and the last pointer is the voice's own output;
// zurodor_adapter_init refuses an object of any other shape.
void set_chain(ZurodorAdapter &a, int v, int32_t n) {
    float *vectors[7] = {a.zeros, a.zeros, a.zeros, a.zeros, a.zeros, a.zeros, a.out[v]};
    lv2obj_dsp(a.voice[v], vectors, n);
}

// Performs the frames of the run up to `until`.
void perform_until(ZurodorAdapter &a, uint32_t until) {
    // Voices from the polyphony up are neither performed nor mixed, though controls and note-offs
    // still reach them.
    const int voices = voice_bank_voices(a.bank);
    const float *outs[midi_voices_max];
    hostcore::Object *objects[midi_voices_max];
    while (a.done < until) {
        const auto piece = static_cast<int32_t>(std::min<uint32_t>(until - a.done, lv2_chunk));
        for (int v = 0; v < voices; ++v) {
            // A voice that could not be made has no record, and clearing its buffer keeps old
            // samples out of the mix.
            if (!a.voice[v].record) std::fill(a.out[v], a.out[v] + piece, 0.0f);
            // The chain is built for one length, so it is set again only when the piece differs:
            // 2500 frames run as 1024, 1024 and 452, with a new chain before the third.
            if (a.voice[v].vector_length != piece) set_chain(a, v, piece);
            objects[v] = &a.voice[v];
            outs[v] = a.out[v];
        }
        zurodor_bank_perform(objects, voices);
        // Either output may be null: one alone gets the mono mix, and with neither the voices
        // still advance.
        if (a.left && a.right) {
            voice_bank_mix_stereo(a.bank, outs, a.left + a.done, a.right + a.done, piece);
        } else if (a.left) {
            voice_bank_mix(a.bank, outs, a.left + a.done, piece);
        } else if (a.right) {
            voice_bank_mix(a.bank, outs, a.right + a.done, piece);
        }
        a.done += static_cast<uint32_t>(piece);
    }
}

}  // namespace

bool zurodor_adapter_init(ZurodorAdapter &a, float rate, int (*plugin_main)(void), bool rate_independent) {
    // Counted from zero, so that after a false return zurodor_adapter_free frees just the voices
    // that were made.
    a.created = 0;
    voice_bank_init(a.bank);
    a.stream = RandomStream{};
    if (!lv2obj_load("zurodor~", plugin_main)) return false;
    const RandomStreamScope own(marimba_rand_thread_state(), a.stream);
    for (; a.created < midi_voices_max; ++a.created) {
        Lv2Object &v = a.voice[a.created];
        if (!lv2obj_new(v, rate, rate_independent)) return false;
        if (v.inlets != 6 || v.outlets != 1) {
            ++a.created;  // made, so freed with the rest
            return false;
        }
    }
    return true;
}

void zurodor_adapter_form(ZurodorAdapter &a, bool rate_independent) {
    // The voices share one form, so the first answers for them all.
    if (a.created == 0 || lv2obj_rate_independent(a.voice[0]) == rate_independent) return;
    const RandomStreamScope own(marimba_rand_thread_state(), a.stream);
    for (int v = 0; v < a.created; ++v) {
        const float rate = a.voice[v].rate;
        lv2obj_free(a.voice[v]);
        lv2obj_new(a.voice[v], rate, rate_independent);  // where it fails, silent from now, at the same rate
    }
    voice_bank_activate(a.bank);  // the new voices have heard no control yet
}

void zurodor_adapter_activate(ZurodorAdapter &a) {
    a.stream = RandomStream{};
    // Notes, pedal and bend carry over; only the controls are marked to be sent again.
    voice_bank_activate(a.bank);
    for (int v = 0; v < a.created; ++v) set_chain(a, v, lv2_chunk);
}

void zurodor_adapter_begin(ZurodorAdapter &a, const float (&c)[zurodor_control_count], float *left, float *right,
                           uint32_t n) {
    a.left = left;
    a.right = right;
    a.frames = n;
    a.done = 0;
    const RandomStreamScope own(marimba_rand_thread_state(), a.stream);
    voice_bank_controls(a.bank, c, voices_of(a));
}

void zurodor_adapter_event(ZurodorAdapter &a, int64_t frame, const uint8_t *bytes, size_t size) {
    // Clamped while still 64 bits wide, so a negative frame cannot wrap. With 300 of 512 frames
    // done, frame 200 becomes 300 and frame 900 becomes 512.
    const auto at = static_cast<uint32_t>(std::clamp<int64_t>(frame, a.done, a.frames));
    const RandomStreamScope own(marimba_rand_thread_state(), a.stream);
    // Frames before the event are performed first, with the voices as they were.
    perform_until(a, at);
    voice_bank_midi(a.bank, bytes, size, voices_of(a));
}

void zurodor_adapter_end(ZurodorAdapter &a) {
    const RandomStreamScope own(marimba_rand_thread_state(), a.stream);
    perform_until(a, a.frames);
}

void zurodor_adapter_free(ZurodorAdapter &a) {
    for (int v = 0; v < a.created; ++v) lv2obj_free(a.voice[v]);
    // With the count at zero a second call frees nothing.
    a.created = 0;
}
