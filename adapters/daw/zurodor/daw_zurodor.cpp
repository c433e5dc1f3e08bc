// zurodor in the DAW formats: the LV2 instrument's layer, MIDI at its frame.
#include "daw_instrument.h"
#include "zurodor_adapter.h"

extern "C" int lv2host_plugin_main(void);

namespace {

// The ranges come from the voice bank's table, but the rows must follow the adapter's control
// order, since value_ is passed on unchanged. The nine rows fill daw_max_parameters exactly: a
// tenth needs that constant raised, and a value for it in each preset row of both instruments, as
// an omitted one reads 0.
constexpr DawParameter zurodor_parameters[zurodor_control_count] = {
    {"hardness", "Hardness", "", voice_bank_range[voice_bank_hardness], 0},
    {"position", "Position", "", voice_bank_range[voice_bank_position], 0},
    {"vibrato_frequency", "Vibrato Frequency", "Hz", voice_bank_range[voice_bank_vibrato_frequency], 0},
    {"vibrato_gain", "Vibrato Gain", "", voice_bank_range[voice_bank_vibrato_gain], 0},
    {"polyphony", "Polyphony", "", voice_bank_range[voice_bank_polyphony], kParameterIsInteger},
    {"bend_range", "Bend Range", "semitones", voice_bank_range[voice_bank_bend_range], 0},
    {"gain", "Gain", "dB", voice_bank_range[voice_bank_gain], 0},
    {"width", "Width", "", voice_bank_range[voice_bank_width], 0},
    {"rate_independent", "Rate Independent", "", voice_bank_range[voice_bank_rate_independent],
     kParameterIsBoolean | kParameterIsInteger},
};

// The zurodor side of the contract DawInstrument expects. init serves construction and a change of
// sample rate, while set_form runs before activate at each activation, so a changed
// rate_independent value takes effect there and not during a run.
struct ZurodorLayer {
    using Adapter = ZurodorAdapter;
    static constexpr const DawParameter (&parameters)[zurodor_control_count] = zurodor_parameters;
    static constexpr const DawPreset (&presets)[3] = zurodor_presets;
    static constexpr int form = zurodor_rate_independent;
    static bool init(Adapter &a, float rate, bool ri) { return zurodor_adapter_init(a, rate, lv2host_plugin_main, ri); }
    static void set_form(Adapter &a, bool ri) { zurodor_adapter_form(a, ri); }
    static void activate(Adapter &a) { zurodor_adapter_activate(a); }
    static void free(Adapter &a) { zurodor_adapter_free(a); }
};

}  // namespace

START_NAMESPACE_DISTRHO

class DawZurodor : public DawInstrument<ZurodorLayer> {
protected:
    const char *getLabel() const override { return "zurodor"; }
    const char *getDescription() const override { return "A four-mode marimba of up to 16 voices"; }
    int64_t getUniqueId() const override { return d_cconst('P', 'z', 'z', 'r'); }

    // One block is begin with the controls and output buffers, then the events in the order the
    // host lists them, then end. When layer() returns null the outputs are already zeroed and the
    // block's events are dropped.
    void run(const float **, float **outputs, uint32_t frames, const MidiEvent *events, uint32_t count) override {
        const standin::FlushScope ftz(true);
        ZurodorAdapter *a = layer(outputs, frames);
        if (!a) return;
        zurodor_adapter_begin(*a, value_, outputs[0], outputs[1], frames);
        for (uint32_t i = 0; i < count; ++i) {
            const MidiEvent &e = events[i];
            // DPF keeps a short message inside the event and points to a longer one through
            // dataExt. A 3-byte note-on is read from data; a 20-byte system exclusive message is
            // read from dataExt.
            zurodor_adapter_event(*a, e.frame, e.size > MidiEvent::kDataSize ? e.dataExt : e.data, e.size);
        }
        // Reached with count 0 as well, so a begin is matched by an end in a block without MIDI.
        zurodor_adapter_end(*a);
    }
};

Plugin *createPlugin() { return new DawZurodor(); }

END_NAMESPACE_DISTRHO
