// plinq in the DAW formats: the LV2 generator's instrument layer, its
// controls as parameters, `clear` a trigger that resets itself.
#include <memory>

#include "daw_instrument.h"
#include "plinq_adapter.h"

extern "C" int lv2host_plugin_main(void);

namespace {

constexpr DawParameter parameters[plinq_control_count] = {
    {"count", "Count", "", {1.0f, 32767.0f, 4.0f}, kParameterIsInteger | kParameterIsLogarithmic},
    {"frequency", "Frequency", "Hz", {20.0f, 10000.0f, 500.0f}, kParameterIsLogarithmic},
    {"spacing", "Spacing", "", {0.0f, 1.0f, 0.9f}, 0},
    {"spread", "Spread", "", {0.0f, 1.0f, 0.9f}, 0},
    {"clear", "Clear", "", {0.0f, 1.0f, 0.0f}, kParameterIsTrigger},
    {"gain", "Gain", "dB", {-90.0f, 24.0f, -40.0f}, 0},
};

}  // namespace

START_NAMESPACE_DISTRHO

class DawPlinq : public DawInstrument<plinq_control_count> {
public:
    DawPlinq() : DawInstrument(parameters, plinq_presets, 3) { make(getSampleRate()); }
    ~DawPlinq() override { plinq_adapter_free(*adapter_); }

protected:
    const char *getLabel() const override { return "plinq"; }
    const char *getDescription() const override { return "Stochastic water drops, stereo"; }
    int64_t getUniqueId() const override { return d_cconst('P', 'z', 'p', 'q'); }

    void activate() override {
        if (ready_) plinq_adapter_activate(*adapter_);
    }

    void sampleRateChanged(double rate) override {
        plinq_adapter_free(*adapter_);
        make(rate);
    }

    void run(const float **, float **outputs, uint32_t frames) override {
        const FlushToZero ftz;
        if (!ready_) {
            std::fill(outputs[0], outputs[0] + frames, 0.0f);
            std::fill(outputs[1], outputs[1] + frames, 0.0f);
            return;
        }
        plinq_adapter_run(*adapter_, value_, outputs[0], outputs[1], frames);
        value_[plinq_clear] = 0.0f;  // a trigger: one bang, then off again
    }

private:
    void make(double rate) {
        if (!adapter_) adapter_.reset(new PlinqAdapter{});
        ready_ = plinq_adapter_init(*adapter_, static_cast<float>(rate), lv2host_plugin_main);
        if (ready_) plinq_adapter_activate(*adapter_);
    }

    std::unique_ptr<PlinqAdapter> adapter_;
    bool ready_ = false;
};

Plugin *createPlugin() { return new DawPlinq(); }

END_NAMESPACE_DISTRHO
