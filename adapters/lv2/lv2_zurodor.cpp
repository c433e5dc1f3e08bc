// The LV2 plug-in zurodor: a MIDI instrument of sixteen zurodor~ voices.
#include <lv2/atom/atom.h>
#include <lv2/atom/util.h>
#include <lv2/core/lv2.h>
#include <lv2/midi/midi.h>
#include <lv2/urid/urid.h>

#include <cstring>
#include <new>

#include "zurodor_adapter.h"

extern "C" int lv2host_plugin_main(void);

namespace {

constexpr char zurodor_uri[] = "urn:plinq-zurodor:lv2:zurodor";

// Ports: the MIDI input, the controls in ZurodorPort order, the two outputs.
constexpr uint32_t control_port0 = 1;
constexpr uint32_t output_port0 = control_port0 + zurodor_control_count;
constexpr float defaults[zurodor_control_count] = {0.5f, 0.3f, 5.0f, 0.0f, 8.0f, 2.0f, 0.0f};

struct Zurodor {
    ZurodorAdapter adapter;
    LV2_URID midi_event;
    const LV2_Atom_Sequence *events;
    const float *controls[zurodor_control_count];
    float *out[2];
};

LV2_Handle instantiate(const LV2_Descriptor *, double rate, const char *, const LV2_Feature *const *features) {
    const LV2_URID_Map *map = nullptr;
    for (int i = 0; features && features[i]; ++i)
        if (features[i]->URI && std::strcmp(features[i]->URI, LV2_URID__map) == 0) map = static_cast<const LV2_URID_Map *>(features[i]->data);
    if (!map) return nullptr;  // required: MIDI events are known by their URID
    auto *z = new (std::nothrow) Zurodor{};
    if (!z) return nullptr;
    z->midi_event = map->map(map->handle, LV2_MIDI__MidiEvent);
    if (!zurodor_adapter_init(z->adapter, static_cast<float>(rate), lv2host_plugin_main)) {
        zurodor_adapter_free(z->adapter);
        delete z;
        return nullptr;
    }
    return z;
}

void connect_port(LV2_Handle h, uint32_t port, void *data) {
    auto *z = static_cast<Zurodor *>(h);
    if (port == 0)
        z->events = static_cast<const LV2_Atom_Sequence *>(data);
    else if (port < output_port0)
        z->controls[port - control_port0] = static_cast<const float *>(data);
    else if (port < output_port0 + 2)
        z->out[port - output_port0] = static_cast<float *>(data);
}

void activate(LV2_Handle h) { zurodor_adapter_activate(static_cast<Zurodor *>(h)->adapter); }

void run(LV2_Handle h, uint32_t n) {
    auto *z = static_cast<Zurodor *>(h);
    if (!z->out[0] || !z->out[1]) return;
    float c[zurodor_control_count];
    for (int k = 0; k < zurodor_control_count; ++k) c[k] = z->controls[k] ? *z->controls[k] : defaults[k];
    ZurodorAdapter &a = z->adapter;
    zurodor_adapter_begin(a, c, z->out[0], z->out[1], n);
    const LV2_Atom_Sequence *seq = z->events;
    // A sequence is walked only within its stated size. Its time unit is not
    // read: hosts that send frames do not all set it (one DAW leaves it
    // uninitialised), and a run's events are clamped to the run anyway.
    if (seq && seq->atom.size >= sizeof(LV2_Atom_Sequence_Body)) {
        const char *end = reinterpret_cast<const char *>(&seq->body) + seq->atom.size;
        LV2_ATOM_SEQUENCE_FOREACH(seq, ev) {
            const char *body = static_cast<const char *>(LV2_ATOM_BODY_CONST(&ev->body));
            if (body > end || ev->body.size > static_cast<uint32_t>(end - body)) break;
            if (ev->body.type != z->midi_event) continue;
            zurodor_adapter_event(a, ev->time.frames, static_cast<const uint8_t *>(LV2_ATOM_BODY_CONST(&ev->body)),
                                  ev->body.size);
        }
    }
    zurodor_adapter_end(a);
}

void cleanup(LV2_Handle h) {
    auto *z = static_cast<Zurodor *>(h);
    zurodor_adapter_free(z->adapter);
    delete z;
}

const LV2_Descriptor descriptor = {zurodor_uri, instantiate, connect_port, activate, run, nullptr, cleanup, nullptr};

}  // namespace

LV2_SYMBOL_EXPORT const LV2_Descriptor *lv2_descriptor(uint32_t index) {
    return index == 0 ? &descriptor : nullptr;
}
