// zurodor in the DAW formats: the LV2 instrument's layer, MIDI at its frame.
#include <memory>

#include "daw_instrument.h"
#include "zurodor_adapter.h"

extern "C" int lv2host_plugin_main(void);

namespace {

constexpr DawParameter parameters[zurodor_control_count] = {
    {"hardness", "Hardness", "", voice_bank_range[voice_bank_hardness], 0},
    {"position", "Position", "", voice_bank_range[voice_bank_position], 0},
    {"vibrato_frequency", "Vibrato Frequency", "Hz", voice_bank_range[voice_bank_vibrato_frequency], 0},
    {"vibrato_gain", "Vibrato Gain", "", voice_bank_range[voice_bank_vibrato_gain], 0},
    {"polyphony", "Polyphony", "", voice_bank_range[voice_bank_polyphony], kParameterIsInteger},
    {"bend_range", "Bend Range", "semitones", voice_bank_range[voice_bank_bend_range], 0},
    {"gain", "Gain", "dB", voice_bank_range[voice_bank_gain], 0},
    {"width", "Width", "", voice_bank_range[voice_bank_width], 0},
};

}  // namespace

START_NAMESPACE_DISTRHO

class DawZurodor : public DawInstrument<zurodor_control_count> {
public:
    DawZurodor() : DawInstrument(parameters, zurodor_presets, 3) { make(getSampleRate()); }
    ~DawZurodor() override { zurodor_adapter_free(*adapter_); }

protected:
    const char *getLabel() const override { return "zurodor"; }
    const char *getDescription() const override { return "A four-mode marimba of up to 16 voices"; }
    int64_t getUniqueId() const override { return d_cconst('P', 'z', 'z', 'r'); }

    void activate() override {
        if (ready_) zurodor_adapter_activate(*adapter_);
    }

    void sampleRateChanged(double rate) override {
        zurodor_adapter_free(*adapter_);
        make(rate);
    }

    void run(const float **, float **outputs, uint32_t frames, const MidiEvent *events, uint32_t count) override {
        const FlushToZero ftz;
        if (!ready_) {
            std::fill(outputs[0], outputs[0] + frames, 0.0f);
            std::fill(outputs[1], outputs[1] + frames, 0.0f);
            return;
        }
        ZurodorAdapter &a = *adapter_;
        zurodor_adapter_begin(a, value_, outputs[0], outputs[1], frames);
        for (uint32_t i = 0; i < count; ++i) {
            const MidiEvent &e = events[i];
            zurodor_adapter_event(a, e.frame, e.size > MidiEvent::kDataSize ? e.dataExt : e.data, e.size);
        }
        zurodor_adapter_end(a);
    }

private:
    void make(double rate) {
        if (!adapter_) adapter_.reset(new ZurodorAdapter{});
        ready_ = zurodor_adapter_init(*adapter_, static_cast<float>(rate), lv2host_plugin_main);
        if (ready_) zurodor_adapter_activate(*adapter_);
    }

    std::unique_ptr<ZurodorAdapter> adapter_;
    bool ready_ = false;
};

Plugin *createPlugin() { return new DawZurodor(); }

END_NAMESPACE_DISTRHO
