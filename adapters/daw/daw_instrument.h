// The DAW front-end of both instruments, written once for every format the
// framework builds (CLAP, VST3): parameters by their LV2 port symbols with
// the ports' ranges, defaults and units, presets as programs, state, and the
// instrument layer made, remade at a new rate and activated. Each
// instrument's plug-in class derives from DawInstrument with its Layer (the
// layer's record, its table, how it is made) and its run, which runs under
// flush-to-zero.
#pragma once

#include <algorithm>
#include <cmath>
#include <iterator>
#include <cstdint>
#include <cstring>
#include <memory>

#include "DistrhoPlugin.hpp"
#include "controls.h"
#include "daw_presets.h"
#include "flush_scope.h"

struct DawParameter {
    const char *symbol;
    const char *label;
    const char *unit;
    ControlRange range;
    uint32_t hints;  // DPF's kParameterIs* beside automatable
};


START_NAMESPACE_DISTRHO

// Layer: `Adapter`, the layer's record; `parameters`, N of them; `presets`;
// `form`, the index of rate_independent; `init(Adapter &, float rate, bool
// rate_independent)`, `set_form(Adapter &, bool)`, `activate(Adapter &)`,
// `free(Adapter &)`. The model's form follows rate_independent from one
// activation to the next: making its objects again is no work for the audio
// thread.
template <class Layer, int N = static_cast<int>(std::size(Layer::parameters))>
class DawInstrument : public Plugin {
    static_assert(N <= daw_max_parameters, "a preset holds a value for every parameter");

public:
    DawInstrument()
        : Plugin(N, std::size(Layer::presets), 1), parameters_(Layer::parameters), presets_(Layer::presets),
          preset_count_(std::size(Layer::presets)) {
        for (int k = 0; k < N; ++k) value_[k] = parameters_[k].range.default_value;
        std::strcpy(preset_, "");
        make(getSampleRate());
    }
    ~DawInstrument() override { Layer::free(*adapter_); }

protected:
    void activate() override {
        if (!ready_) return;
        Layer::set_form(*adapter_, value_[Layer::form] != 0.0f);
        Layer::activate(*adapter_);
    }

    void sampleRateChanged(double rate) override {
        Layer::free(*adapter_);
        make(rate);
    }

    // The layer, or silence when it could not be made (a plug-in has no way
    // to refuse its creation).
    typename Layer::Adapter *layer(float **outputs, uint32_t frames) {
        if (ready_) return adapter_.get();
        for (int k = 0; k < DISTRHO_PLUGIN_NUM_OUTPUTS; ++k) std::fill(outputs[k], outputs[k] + frames, 0.0f);
        return nullptr;
    }

    const char *getMaker() const override { return "plinq-zurodor"; }
    const char *getHomePage() const override { return ""; }
    const char *getLicense() const override { return "BSD-3-Clause"; }
    uint32_t getVersion() const override { return d_version(PZ_VERSION_MAJOR, PZ_VERSION_MINOR, PZ_VERSION_PATCH); }

    void initParameter(uint32_t index, Parameter &p) override {
        if (index >= static_cast<uint32_t>(N)) return;
        const DawParameter &d = parameters_[index];
        p.hints = kParameterIsAutomatable | d.hints;
        p.symbol = d.symbol;
        p.name = d.label;
        p.unit = d.unit;
        p.ranges.min = d.range.minimum;
        p.ranges.max = d.range.maximum;
        p.ranges.def = d.range.default_value;
    }

    void initProgramName(uint32_t index, String &name) override {
        if (index < preset_count_) name = presets_[index].name;
    }

    void loadProgram(uint32_t index) override {
        if (index >= preset_count_) return;
        for (int k = 0; k < N; ++k)
            if (!std::isnan(presets_[index].value[k])) value_[k] = presets_[index].value[k];
        std::strncpy(preset_, presets_[index].name, sizeof preset_ - 1);
        preset_[sizeof preset_ - 1] = '\0';
    }

    // The preset's name, saved with the parameters.
    void initState(uint32_t index, State &state) override {
        if (index != 0) return;
        state.key = "preset";
        state.label = "Preset";
        state.defaultValue = "";
    }

    String getState(const char *key) const override {
        return std::strcmp(key, "preset") == 0 ? String(preset_) : String();
    }

    void setState(const char *key, const char *value) override {
        if (std::strcmp(key, "preset") != 0 || !value) return;
        std::strncpy(preset_, value, sizeof preset_ - 1);
        preset_[sizeof preset_ - 1] = '\0';
    }

    float getParameterValue(uint32_t index) const override {
        return index < static_cast<uint32_t>(N) ? value_[index] : 0.0f;
    }

    void setParameterValue(uint32_t index, float value) override {
        if (index < static_cast<uint32_t>(N)) value_[index] = value;
    }

    float value_[N];

private:
    void make(double rate) {
        if (!adapter_) adapter_.reset(new typename Layer::Adapter{});
        ready_ = Layer::init(*adapter_, static_cast<float>(rate), value_[Layer::form] != 0.0f);
        if (ready_) Layer::activate(*adapter_);
    }

    std::unique_ptr<typename Layer::Adapter> adapter_;
    bool ready_ = false;
    const DawParameter (&parameters_)[N];
    const DawPreset *presets_;
    uint32_t preset_count_;
    char preset_[64];
};

END_NAMESPACE_DISTRHO
