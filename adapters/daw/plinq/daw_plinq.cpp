// plinq in the DAW formats: the LV2 generator's instrument layer, its
// controls as parameters, `clear` a trigger that resets itself.
#include "daw_instrument.h"
#include "plinq_adapter.h"

extern "C" int lv2host_plugin_main(void);

namespace {

// The rows stand in PlinqPort order, because the framework's parameter index is also the index
// into value_, which run hands to the adapter as its controls. A row out of place would show one
// control and move another.
constexpr DawParameter plinq_parameters[plinq_control_count] = {
    {"count", "Count", "", plinq_port_range[plinq_count], kParameterIsInteger | kParameterIsLogarithmic},
    {"frequency", "Frequency", "Hz", plinq_port_range[plinq_frequency], kParameterIsLogarithmic},
    {"spacing", "Spacing", "", plinq_port_range[plinq_spacing], 0},
    {"spread", "Spread", "", plinq_port_range[plinq_spread], 0},
    {"clear", "Clear", "", plinq_port_range[plinq_clear], kParameterIsTrigger},
    {"gain", "Gain", "dB", plinq_port_range[plinq_gain], 0},
    {"seed", "Seed", "", plinq_port_range[plinq_seed], kParameterIsInteger},
    {"rate_independent", "Rate Independent", "", plinq_port_range[plinq_rate_independent],
     kParameterIsBoolean | kParameterIsInteger},
};

// Ties DawInstrument to the plinq adapter at compile time, through static members alone. Both
// tables are references to arrays, not pointers, so that std::size can count them: 8 parameters
// and 3 presets. The 3 is written out and has to change with the preset table.
struct PlinqLayer {
    using Adapter = PlinqAdapter;
    static constexpr const DawParameter (&parameters)[plinq_control_count] = plinq_parameters;
    static constexpr const DawPreset (&presets)[3] = plinq_presets;
    static constexpr int form = plinq_rate_independent;
    // A false result leaves ready_ unset, and layer() then fills the outputs with zeros instead of
    // returning the adapter.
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
        const standin::FlushScope ftz(true);
        PlinqAdapter *a = layer(outputs, frames);
        if (!a) return;
        plinq_adapter_run(*a, value_, outputs[0], outputs[1], frames);
        // The next run has to read 0 here to bring the adapter's clear_last back to 0. Left at 1,
        // the control would bang once and no later press would be a new edge.
        value_[plinq_clear] = 0.0f;  // a trigger: one bang, then off again
    }
};

Plugin *createPlugin() { return new DawPlinq(); }

END_NAMESPACE_DISTRHO
