// plinq in the DAW formats: the LV2 generator's instrument layer, its
// controls as parameters, `clear` a trigger that resets itself.
#include "daw_instrument.h"
#include "plinq_adapter.h"

extern "C" int lv2host_plugin_main(void);

namespace {

constexpr DawParameter plinq_parameters[plinq_control_count] = {
    {"count", "Count", "", {1.0f, 32767.0f, 4.0f}, kParameterIsInteger | kParameterIsLogarithmic},
    {"frequency", "Frequency", "Hz", {20.0f, 10000.0f, 500.0f}, kParameterIsLogarithmic},
    {"spacing", "Spacing", "", {0.0f, 1.0f, 0.9f}, 0},
    {"spread", "Spread", "", {0.0f, 1.0f, 0.9f}, 0},
    {"clear", "Clear", "", {0.0f, 1.0f, 0.0f}, kParameterIsTrigger},
    {"gain", "Gain", "dB", {-90.0f, 24.0f, -40.0f}, 0},
    {"seed", "Seed", "", {0.0f, 65535.0f, 0.0f}, kParameterIsInteger},
    {"rate_independent", "Rate Independent", "", {0.0f, 1.0f, 1.0f}, kParameterIsBoolean | kParameterIsInteger},
};

struct PlinqLayer {
    using Adapter = PlinqAdapter;
    static constexpr const DawParameter (&parameters)[plinq_control_count] = plinq_parameters;
    static constexpr const DawPreset (&presets)[3] = plinq_presets;
    static constexpr int form = plinq_rate_independent;
    static bool init(Adapter &a, float rate, bool ri) { return plinq_adapter_init(a, rate, lv2host_plugin_main, ri); }
    static void set_form(Adapter &a, bool ri) { plinq_adapter_form(a, ri); }
    static void activate(Adapter &a) { plinq_adapter_activate(a); }
    static void free(Adapter &a) { plinq_adapter_free(a); }
};

}  // namespace

START_NAMESPACE_DISTRHO

class DawPlinq : public DawInstrument<PlinqLayer> {
protected:
    const char *getLabel() const override { return "plinq"; }
    const char *getDescription() const override { return "Stochastic water drops, stereo"; }
    int64_t getUniqueId() const override { return d_cconst('P', 'z', 'p', 'q'); }

    void run(const float **, float **outputs, uint32_t frames) override {
        const FlushToZero ftz;
        PlinqAdapter *a = layer(outputs, frames);
        if (!a) return;
        plinq_adapter_run(*a, value_, outputs[0], outputs[1], frames);
        value_[plinq_clear] = 0.0f;  // a trigger: one bang, then off again
    }
};

Plugin *createPlugin() { return new DawPlinq(); }

END_NAMESPACE_DISTRHO
