// plinq~ loaded as a plug-in and driven through the stand-in host: its
// registration, its inlets and outlets, its handlers and its perform routine,
// against the water-drop model run on its own.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "drops.h"
#include "golden.h"
#include "host_fixture.h"
#include "runtime.h"

namespace {

using standin::Instance;
using standin::Plugin;
using standin::runtime;

// Both sides of the sample comparisons use this rate: SetUp hands it to the host before an
// instance exists, and Reference takes it by default.
constexpr float kRate = 44100.0f;
constexpr int32_t kVector = 64;

// The model inside a plinq~ record: it follows the 32-byte header.
DropModel &model_of(const Instance &inst) {
    // The result refers to the live record, so it shows every later change; a test that needs an
    // earlier state copies the model first.
    return *reinterpret_cast<DropModel *>(static_cast<char *>(inst.record()) + sizeof(t_header));
}

// Left then right output of one vector.
std::vector<float> outputs(const Instance &inst) {
    // The channels are laid end to end, not interleaved, to match the order Reference::render
    // returns.
    std::vector<float> out(inst.outlet_vector(0).begin(), inst.outlet_vector(0).end());
    out.insert(out.end(), inst.outlet_vector(1).begin(), inst.outlet_vector(1).end());
    return out;
}

// The model alone, fed the control values a vector at a time.
struct Reference {
    // Tests write to this model directly to repeat what a handler does to the record's model. It
    // is value-initialised so that no field is indeterminate before drops_init.
    DropModel m{};
    explicit Reference(float sr = kRate) { drops_init(m, sr); }
    // Advances m by n samples, so the state carries over from call to call. A test must call it
    // exactly once per perform, with the same vector length, or the two models drift apart.
    std::vector<float> render(double count, float frequency, float spacing, float spread, int32_t n = kVector) {
        std::vector<float> l(n), r(n);
        drops_render(m, count, frequency, spacing, spread, l.data(), r.data(), n);
        l.insert(l.end(), r.begin(), r.end());
        return l;
    }
};

// A named array with static storage is needed here because a string literal cannot be a template
// argument.
inline constexpr char plinq_file[] = "plinq~.so";

class PlinqHost : public hosttest::PluginSuite<plinq_file> {
protected:
    void SetUp() override {
        PluginSuite::SetUp();
        // The constructor reads the rate from the host, so it has to be set before a test creates
        // its instance.
        runtime().set_sample_rate(kRate);
    }
    static std::unique_ptr<Instance> fresh() { return create(); }
};

TEST_F(PlinqHost, RegistersASignalClassWithTheHandlersItNeeds) {
    const standin::Class &c = plugin_->cls();
    EXPECT_EQ(c.record_size, static_cast<int32_t>(sizeof(t_header) + sizeof(DropModel)));
    EXPECT_EQ(c.arg_types, std::vector<int32_t>{HOST_A_DEFLONG});
    EXPECT_EQ(c.dtor, reinterpret_cast<host_dtor_fn>(&z_dsp_free));
    EXPECT_TRUE(c.signal_class && c.on_float && c.on_int && c.on_bang);
    EXPECT_NE(c.method("dsp", HOST_A_CANT), nullptr);
    EXPECT_NE(c.method("assist", HOST_A_CANT), nullptr);
}

TEST_F(PlinqHost, CreatesFourInletsAndTwoSignalOutletsAtTheHostRate) {
    runtime().set_sample_rate(22050.0f);
    auto inst = fresh();
    ASSERT_TRUE(inst);
    EXPECT_EQ(inst->inlets(), 4);
    EXPECT_EQ(inst->outlet_types(), (std::vector<std::string>{"signal", "signal"}));
    EXPECT_TRUE(runtime().blocks_of(inst.get()).empty());

    DropModel expected{};
    drops_init(expected, 22050.0f);
    EXPECT_EQ(std::memcmp(&model_of(*inst), &expected, sizeof expected), 0);
    // The creation argument is not read.
    auto other = plugin_->create(123.0);
    ASSERT_TRUE(other);
    EXPECT_EQ(std::memcmp(&model_of(*other), &expected, sizeof expected), 0);
}

// A host that asks for the rate-independent form gets it from the constructor,
// per instance; one that does not, the model's own form.
TEST_F(PlinqHost, TakesTheFormTheHostAsksFor) {
    runtime().set_sample_rate(48000.0f);
    for (const bool rate_independent : {false, true}) {
        standin::InstanceOptions options;
        options.rate_independent = rate_independent;
        auto inst = plugin_->create(0.0, options);
        ASSERT_TRUE(inst);
        DropModel expected{};
        drops_init(expected, 48000.0f, rate_independent);
        EXPECT_EQ(std::memcmp(&model_of(*inst), &expected, sizeof expected), 0) << rate_independent;
        EXPECT_EQ(model_of(*inst).gain_decay == 0.9985, !rate_independent);
    }
}

TEST_F(PlinqHost, NullRecordEndsTheConstructorAtOnce) {
    runtime().refuse_next_newobject();
    EXPECT_EQ(plugin_->create(), nullptr);
    EXPECT_TRUE(runtime().console().empty());
}

TEST_F(PlinqHost, AssistPassesResource9821AndFirstTexts1And5) {
    auto inst = fresh();
    EXPECT_EQ(inst->assist(1, 3), "inlet 3, text 4 of resource 9821");
    EXPECT_EQ(inst->assist(2, 0), "outlet 0, text 5 of resource 9821");
}

// Found by fuzzing: the host's text number overflowed for the largest inlet numbers.
TEST_F(PlinqHost, AssistAboutAnyNumberNamesItsText) {
    auto inst = fresh();
    // The text number is the base plus the inlet or outlet number: 5 + 2147483647 = 2147483652 no
    // longer fits 32 bits, so the sum needs a wider type.
    EXPECT_EQ(inst->assist(2, 2147483647), "outlet 2147483647, text 2147483652 of resource 9821");
    EXPECT_EQ(inst->assist(1, -2147483647 - 1), "inlet -2147483648, text -2147483647 of resource 9821");
}

TEST_F(PlinqHost, NumbersAndIntegersGoToTheSlotOfTheirInlet) {
    // Each case lists all four slots and starts from a fresh instance with 4, 500, 0.9 and 0.9, so
    // a message that also touched a neighbouring slot would fail.
    struct Case {
        int32_t inlet;
        bool integer;
        double value;
        int32_t count;  // expected slots after the message
        float frequency, spacing, spread;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Counts are truncated toward zero (2.9 gives 2, -2.9 gives -2), limited to the int32 range,
    // and NaN becomes 0. An integer at inlet 1 is stored as a float, so 16777217, one above 2^24,
    // rounds to 16777216. The -5 for spacing is stored as it is.
    const Case cases[] = {
        {0, false, 2.9, 2, 500.0f, 0.9f, 0.9f},
        {0, false, -2.9, -2, 500.0f, 0.9f, 0.9f},
        {0, true, 7, 7, 500.0f, 0.9f, 0.9f},
        {0, false, 1e12, std::numeric_limits<int32_t>::max(), 500.0f, 0.9f, 0.9f},
        {0, false, nan, 0, 500.0f, 0.9f, 0.9f},
        {1, false, 440.1, 4, static_cast<float>(440.1), 0.9f, 0.9f},
        {1, true, 16777217, 4, 16777216.0f, 0.9f, 0.9f},
        {2, false, 0.3, 4, 500.0f, 0.3f, 0.9f},
        {2, true, -5, 4, 500.0f, -5.0f, 0.9f},
        {3, false, 0.05, 4, 500.0f, 0.9f, 0.05f},
        {3, true, 2, 4, 500.0f, 0.9f, 2.0f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "inlet " << c.inlet << (c.integer ? " int " : " number ") << c.value);
        auto inst = fresh();
        if (c.integer)
            ASSERT_TRUE(inst->send_int(c.inlet, static_cast<int32_t>(c.value)));
        else
            ASSERT_TRUE(inst->send_float(c.inlet, c.value));
        const DropModel &m = model_of(*inst);
        EXPECT_EQ(m.count, c.count);
        EXPECT_EQ(m.frequency, c.frequency);
        EXPECT_EQ(m.spacing_slot, c.spacing);
        EXPECT_EQ(m.spread_slot, c.spread);
        // Nothing is recomputed in the handler.
        EXPECT_EQ(m.last_count, 4);
        // The working value still differs from the slot's 0.9 default here; slots are handed over
        // in the perform routine, not on arrival of a message.
        EXPECT_EQ(m.spacing, 0.25f);
    }
}

TEST_F(PlinqHost, NumbersAtUnknownInletsChangeNothing) {
    auto inst = fresh();
    // A copy, not a reference, or the comparison at the end would set the record against itself.
    DropModel before = model_of(*inst);
    // 4 is the first number past the last inlet. The value 99 differs from all the defaults, so a
    // stray write would show.
    for (int32_t inlet : {4, 5, -1, 1000}) {
        inst->send_float(inlet, 99.0);
        inst->send_int(inlet, 99);
    }
    EXPECT_EQ(std::memcmp(&model_of(*inst), &before, sizeof before), 0);
}

TEST_F(PlinqHost, BangAtEveryInletClearsTheMemories) {
    for (int32_t inlet = 0; inlet < 4; ++inlet) {
        SCOPED_TRACE(inlet);
        auto inst = fresh();
        ASSERT_TRUE(inst->dsp(kRate, kVector, {}));
        inst->send_int(0, 2000);  // dense drops, so the memories fill quickly
        for (int v = 0; v < 20; ++v) inst->perform();
        const DropModel &m = model_of(*inst);
        // Without this check the zero tests below would also pass for an instance that never
        // sounded.
        ASSERT_NE(m.resonators[0].y1, 0.0f);
        // Copied before the bang because m follows the live record.
        const DropModel before = m;
        runtime().clear_console();
        ASSERT_TRUE(inst->send_bang(inlet));
        for (const DropResonator &r : m.resonators) {
            EXPECT_EQ(r.value, 0.0f);
            EXPECT_EQ(r.y1, 0.0f);
            EXPECT_EQ(r.y2, 0.0f);
        }
        for (float s : m.sum_history) EXPECT_EQ(s, 0.0f);
        EXPECT_EQ(m.drop_level, before.drop_level);  // only the memories
        // The console was emptied just before the bang, so this also requires exactly one line per
        // bang.
        EXPECT_EQ(runtime().console(),
                  (std::vector<standin::ConsoleLine>{{"plinq~", "plinq: zeroing delay lines"}}));
    }
}

TEST_F(PlinqHost, PlaysTheModelWithItsDefaults) {
    auto inst = fresh();
    Reference ref;
    ASSERT_TRUE(inst->dsp(kRate, kVector, {}));
    for (int v = 0; v < 200; ++v) {
        inst->perform();
        // The comparison is bit for bit with no tolerance, so the plug-in has to do the same float
        // operations in the same order as the bare model.
        ASSERT_TRUE(golden::same_bits(ref.render(4, 500.0f, 0.9f, 0.9f), outputs(*inst))) << "vector " << v;
    }
}

// Signals at inlets 2 and 3 override their slots; numbers sent there are
// stored and have no effect while the signal stays.
TEST_F(PlinqHost, ConnectedInletIgnoresItsSlot) {
    auto inst = fresh();
    Reference ref;
    // One flag per inlet, in inlet order; dsp takes them over, and they decide whether perform
    // reads a signal or a slot.
    const int16_t connected[] = {0, 0, 1, 1};
    ASSERT_TRUE(inst->dsp(kRate, kVector, connected));
    for (int v = 0; v < 100; ++v) {
        std::fill(inst->inlet_vector(2).begin(), inst->inlet_vector(2).end(), 0.4f);
        std::fill(inst->inlet_vector(3).begin(), inst->inlet_vector(3).end(), 0.1f);
        if (v == 10) {
            inst->send_float(2, 0.7);
            inst->send_float(3, 0.6);
            // The slot does take the new number, while the reference below keeps receiving 0.4 and
            // 0.1 and must still match.
            EXPECT_EQ(model_of(*inst).spacing_slot, 0.7f);
        }
        inst->perform();
        ASSERT_TRUE(golden::same_bits(ref.render(4, 500.0f, 0.4f, 0.1f), outputs(*inst))) << "vector " << v;
    }
}

// count and frequency are also the fields the model works from, so a number
// there acts at once, until the signal's first sample next changes.
TEST_F(PlinqHost, NumberAtConnectedCountOrFrequencyReachesTheModelAtOnce) {
    auto inst = fresh();
    Reference ref;
    const int16_t connected[] = {1, 1, 0, 0};
    ASSERT_TRUE(inst->dsp(kRate, kVector, connected));
    // Fills the signal vectors before running perform, since perform reads their first samples.
    auto feed = [&](float count, float frequency) {
        std::fill(inst->inlet_vector(0).begin(), inst->inlet_vector(0).end(), count);
        std::fill(inst->inlet_vector(1).begin(), inst->inlet_vector(1).end(), frequency);
        inst->perform();
    };
    for (int v = 0; v < 150; ++v) {
        const float frequency = v < 100 ? 800.0f : 900.0f;
        if (v == 40) {
            inst->send_float(0, 300.0);
            inst->send_float(1, 300.0);
            // The fields are written directly because render still receives 50 and 800: unchanged
            // arguments leave the model's count and frequency alone, so the 300s hold.
            ref.m.count = 300;
            ref.m.frequency = 300.0f;
        }
        feed(50.0f, frequency);
        // Vectors 0 to 39 play count 50 at 800, vectors 40 to 99 count 300 at 300, and from vector
        // 100 the frequency is 900 while the count stays 300.
        ASSERT_TRUE(golden::same_bits(ref.render(50.0, frequency, 0.9f, 0.9f), outputs(*inst))) << "vector " << v;
    }
    EXPECT_EQ(model_of(*inst).frequency, 900.0f);  // the signal's change took over again
    EXPECT_EQ(model_of(*inst).count, 300);        // its count did not change, so the number holds
}

TEST_F(PlinqHost, OnlyTheFirstSampleOfAConnectedSignalCounts) {
    auto inst = fresh();
    Reference ref;
    const int16_t connected[] = {1, 1, 1, 1};
    ASSERT_TRUE(inst->dsp(kRate, kVector, connected));
    const float firsts[4] = {30.0f, 700.0f, 0.5f, 0.2f};
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (int v = 0; v < 60; ++v) {
        for (int k = 0; k < 4; ++k) {
            std::span<float> in = inst->inlet_vector(k);
            in[0] = firsts[k];
            // The other samples are NaN at every third index and large numbers elsewhere, for
            // example 1002 at i = 1 in vector 2, so reading any of them would upset the output.
            for (std::size_t i = 1; i < in.size(); ++i) in[i] = (i % 3 == 0) ? nan : static_cast<float>(i * 1000 + v);
        }
        inst->perform();
        ASSERT_TRUE(golden::same_bits(ref.render(30.0, 700.0f, 0.5f, 0.2f), outputs(*inst))) << "vector " << v;
    }
}

TEST_F(PlinqHost, EmptyVectorStillHandsTheValuesOver) {
    auto inst = fresh();
    const int16_t connected[] = {0, 1, 0, 0};  // an empty signal has no first sample: the slot stands in
    ASSERT_TRUE(inst->dsp(kRate, 0, connected));
    inst->send_float(0, 8.0);
    inst->send_float(1, 700.0);
    inst->send_float(2, 0.5);
    inst->perform();
    const DropModel &m = model_of(*inst);
    EXPECT_EQ(m.last_count, 8);
    // For 8 sources this is 30 * ln 8 / 8, about 7.80, computed in double and rounded once to
    // float; the changed count was processed although the vector is empty.
    EXPECT_EQ(m.drop_gain[0], static_cast<float>(30.0 * std::log(8.0) / 8.0));
    EXPECT_EQ(m.last_frequency, 700.0f);
    EXPECT_EQ(m.spacing, 0.5f);
    EXPECT_EQ(m.sum_history[0], 0.0f);  // no sample was computed
}

// A second "dsp" replaces the flags and the per-sample rate and registers the
// routine anew; what drops_init derived from the creation rate stays.
TEST_F(PlinqHost, SecondDspTakesTheNewRate) {
    auto inst = fresh();
    Reference ref;
    const int16_t first[] = {0, 1, 0, 0};
    ASSERT_TRUE(inst->dsp(kRate, kVector, first));
    for (int v = 0; v < 30; ++v) {
        std::fill(inst->inlet_vector(1).begin(), inst->inlet_vector(1).end(), 1000.0f);
        inst->perform();
        ASSERT_TRUE(golden::same_bits(ref.render(4, 1000.0f, 0.9f, 0.9f), outputs(*inst)));
    }
    ASSERT_TRUE(inst->dsp(48000.0f, 32, {}));
    // Only the rate field is changed. Running drops_init again would reset the state and the
    // values derived from the first rate, and the reference would no longer match.
    ref.m.sample_rate = 48000.0f;
    EXPECT_EQ(model_of(*inst).sample_rate, 48000.0f);
    // The empty flag list clears the flag that the first dsp set for inlet 1.
    EXPECT_EQ(model_of(*inst).connected[1], 0);
    for (int v = 0; v < 200; ++v) {
        inst->perform();
        // The slot holds the last applied signal value.
        ASSERT_TRUE(golden::same_bits(ref.render(4, 1000.0f, 0.9f, 0.9f, 32), outputs(*inst))) << "vector " << v;
    }
}

}  // namespace
