// zurodor~ through the stand-in host: registration, inlets and outlet, the
// number handler, noteon and noteoff, signals, "dsp" at a new rate, refused
// table buffers, creation without a record, and the destructor.
#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host_fixture.h"
#include "marimba_voice.h"
#include "runtime.h"
#include "symbols.h"

namespace {

// The object record as the plug-in lays it out: the header, then the voice.
struct Record {
    // The header has to come first: the cast in voice() relies on this layout, and the size check
    // in the registration test fails if the two sides grow apart.
    t_header header;
    MarimbaVoice voice;
};

// Gives a reference into the live record, so it shows later changes without a new call. It needs a
// non-null record(), which no longer holds once the object is destroyed.
MarimbaVoice &voice(standin::Instance &inst) { return static_cast<Record *>(inst.record())->voice; }

const std::string plugin_path = std::string(PLUGIN_DIR) + "/zurodor~.so";

// Runs f on a fresh thread, where the plug-in's repeated-strike generator
// starts from the same state as in any other fresh thread.
void on_fresh_thread(const std::function<void()> &f) { std::thread(f).join(); }

// A string literal cannot be a template argument, but a named array with static storage can, hence
// this variable.
inline constexpr char zurodor_file[] = "zurodor~.so";

class Zurodor : public hosttest::PluginSuite<zurodor_file> {
protected:
    void SetUp() override {
        // The rate is set before a test creates an object, because the voice takes its rate at
        // creation: the constructor test finds 44100 there without any "dsp".
        PluginSuite::SetUp();
        standin::runtime().set_sample_rate(44100.0f);
    }
    static std::unique_ptr<standin::Instance> make() { return create(); }
    // Joins each line's source and text, so that one vector comparison checks wording, order and
    // number of lines together.
    std::vector<std::string> console_texts() const {
        std::vector<std::string> out;
        for (const auto &l : standin::runtime().console()) out.push_back(l.source + ": " + l.text);
        return out;
    }
};

TEST_F(Zurodor, RegistersNotesAndNumbersWithoutIntOrBang) {
    const standin::Class &c = plugin_->cls();
    EXPECT_EQ(c.record_size, static_cast<int32_t>(sizeof(Record)));
    EXPECT_EQ(c.arg_types, std::vector<int32_t>{HOST_A_DEFLONG});
    EXPECT_TRUE(c.signal_class && c.on_float);
    EXPECT_EQ(c.on_int, nullptr);
    EXPECT_EQ(c.on_bang, nullptr);
    for (const char *m : {"noteon", "noteoff"}) EXPECT_NE(c.method(m, HOST_A_GIMME), nullptr) << m;
    for (const char *m : {"dsp", "assist"}) EXPECT_NE(c.method(m, HOST_A_CANT), nullptr) << m;
}

TEST_F(Zurodor, ExportsOnlyMainAndDefinesNoHostFunction) {
    // -D lists the dynamic symbols and --defined-only drops the imports. Comparing the whole list
    // makes an additional export fail as surely as a missing main.
    EXPECT_EQ(symbols::nm({"-D", "--defined-only"}, plugin_path), std::vector<std::string>{"main"});
}

TEST_F(Zurodor, ConstructorDeclaresSixInletsOneOutletTakesBothTablesAndAnnounces) {
    auto a = make();
    auto b = make();
    EXPECT_EQ(a->inlets(), 6);
    EXPECT_EQ(a->outlet_types(), std::vector<std::string>{"signal"});
    // Two live objects show that the tables belong to the object: each holds its own pair of
    // blocks. Sorting keeps the order of allocation out of the comparison.
    for (const auto *inst : {a.get(), b.get()}) {
        std::vector<std::size_t> held = standin::runtime().blocks_of(inst);
        std::sort(held.begin(), held.end());
        EXPECT_EQ(held, (std::vector<std::size_t>{1024, 8192}));
    }
    EXPECT_EQ(console_texts(), (std::vector<std::string>{"zurodor~: marimba...", "zurodor~: marimba..."}));
    EXPECT_EQ(voice(*a).sample_rate, 44100.0f);
    // 2443 / 64 = 38.171875 is exact in a float, as the divisor is a power of two, so plain
    // equality is enough.
    EXPECT_EQ(voice(*a).modal.ratios[3], 2443.0f / 64.0f);
}

// The destructor as the instance runs it, through the core, whose record of
// the object then stays to read; the fixture sees the rest: both tables given
// back, no fault.
TEST_F(Zurodor, DestructorDetachesAndFreesBothTables) {
    auto a = make();
    // Puts the object in the signal chain first; otherwise the destructor would have nothing to
    // detach and the check would prove little.
    a->dsp(44100.0f, 64, {});
    ASSERT_TRUE(a->has_perform());
    ASSERT_FALSE(a->object().detached);
    hostcore::destroy(a->object());
    EXPECT_EQ(a->record(), nullptr);
    EXPECT_TRUE(a->object().detached);
}

TEST_F(Zurodor, NullRecordMeansNoFurtherCall) {
    standin::runtime().refuse_next_newobject();
    EXPECT_EQ(plugin_->create(), nullptr);
    // The line that a successful constructor posts is absent, so the constructor gave up before
    // reaching it.
    EXPECT_TRUE(standin::runtime().console().empty());
}

TEST_F(Zurodor, NumbersGoToTheSlotOfTheirInlet) {
    auto a = make();
    // Each inlet gets its own value, 0.1 for inlet 0 up to 0.6 for inlet 5, so two swapped slots
    // would show.
    for (int k = 0; k < 6; ++k) EXPECT_TRUE(a->send_float(k, 0.1 * (k + 1)));
    MarimbaVoice &v = voice(*a);
    const float slots[6] = {v.hardness, v.position, v.amplitude, v.vibrato_frequency, v.vibrato_gain, v.frequency};
    for (int k = 0; k < 6; ++k) EXPECT_EQ(slots[k], static_cast<float>(0.1 * (k + 1))) << "inlet " << k;
    // Taken after the six valid numbers, so a difference found below can come only from inlets 6
    // and -1.
    const MarimbaVoice before = v;
    a->send_float(6, 5.0);
    a->send_float(-1, 5.0);
    EXPECT_EQ(std::memcmp(&before, &v, sizeof v), 0);  // other inlets: nothing
    // The frequency slot holds 0.6 by now while the modal voice still has its initial 440: a
    // number is merely stored until a render or a note applies it.
    EXPECT_EQ(v.modal.base_frequency, 440.0f);        // nothing recomputed
    EXPECT_EQ(v.last_frequency, 0.0f);
}

TEST_F(Zurodor, IntAndBangFindNoMethod) {
    auto a = make();
    // Drops the line posted at creation, leaving just the two complaints to compare.
    standin::runtime().clear_console();
    EXPECT_FALSE(a->send_int(0, 3));
    EXPECT_FALSE(a->send_bang(0));
    EXPECT_EQ(console_texts(), (std::vector<std::string>{"host: zurodor~: no method for int",
                                                         "host: zurodor~: no method for bang"}));
}

TEST_F(Zurodor, AssistNamesResource9278) {
    auto a = make();
    // The first argument selects inlets (1) or outlets (2). Inlet texts are the index plus one, so
    // inlet 2 gives 3, and the outlet's text 7 follows the six inlets.
    EXPECT_EQ(a->assist(1, 2), "inlet 2, text 3 of resource 9278");
    EXPECT_EQ(a->assist(2, 0), "outlet 0, text 7 of resource 9278");
}

TEST_F(Zurodor, NoteOnBeforeAnyNumberUsesZeros) {
    auto a = make();
    MarimbaVoice &v = voice(*a);
    // Ticks the player before the note, so that the read position of 0 checked at the end is the
    // noteon's doing and not a fresh player's.
    for (int i = 0; i < 10; ++i) headersnd_tick(v.modal.strike_player);
    EXPECT_TRUE(a->send_message("noteon"));
    EXPECT_EQ(v.modal.base_frequency, 0.0f);
    EXPECT_EQ(v.modal.envelope.target, 0.0f);
    EXPECT_EQ(v.modal.strike_filter.pole, 1.0f);
    EXPECT_EQ(v.modal.strike_player.read_position, 0.0f);  // struck
}

TEST_F(Zurodor, NotesReadTheSlotsNotTheSignalsNorTheirArguments) {
    auto a = make();
    MarimbaVoice &v = voice(*a);
    // Indexed by inlet: amplitude (2) and frequency (5) come from signals, the other four from
    // their slots.
    const int16_t connected[6] = {0, 0, 1, 0, 0, 1};
    ASSERT_TRUE(a->dsp(44100.0f, 64, connected));
    std::fill(a->inlet_vector(2).begin(), a->inlet_vector(2).end(), 0.9f);
    std::fill(a->inlet_vector(5).begin(), a->inlet_vector(5).end(), 330.0f);
    a->send_float(2, 0.4);
    a->send_float(5, 220.0);
    a->perform();  // the signals drive the render...
    EXPECT_EQ(v.modal.base_frequency, 330.0f);
    EXPECT_EQ(v.modal.envelope.target, 0.9f);
    // A third pair of values, different from both signals (330, 0.9) and slots (220, 0.4), so the
    // results tell which source a handler read.
    const standin::Atom args[2] = {{standin::Atom::Type::number, 550.0, nullptr},
                                   {standin::Atom::Type::number, 0.2, nullptr}};
    EXPECT_TRUE(a->send_message("noteon", args));  // ...the messages read the slots
    // The render leaves the amplitude and frequency slots as they were, although it applied
    // signals for both. Hardness and position behave differently: their applied signal values are
    // kept in the slots, as a later test checks.
    EXPECT_EQ(v.modal.base_frequency, 220.0f);
    EXPECT_EQ(v.modal.envelope.target, 0.4f);
    EXPECT_TRUE(a->send_message("noteoff", args));
    // An amplitude of 0.4 gives 1 - 0.4 * 0.03 = 0.988, and mode 0 then takes 0.988 * 0.9996 =
    // 0.9876. The mix of float and double steps matters, since the coefficients are compared for
    // exact equality.
    const float k = static_cast<float>(1.0 - static_cast<double>(0.4f) * 0.03);
    ModeResonator want{};
    resonator_init(want);
    resonator_set_resonance(want, 220.0f, static_cast<float>(static_cast<double>(k) * 0.9996f), 44100.0f);
    EXPECT_EQ(v.modal.modes[0].feedback2, want.feedback2);
    EXPECT_EQ(v.modal.modes[0].feedback1, want.feedback1);
    EXPECT_EQ(v.modal.envelope.target, 0.0f);
}

// The plug-in's output for one set of control values per vector equals the
// voice's own, and only each signal's first sample counts.
TEST_F(Zurodor, SignalsCountByTheirFirstSampleAndMatchTheVoice) {
    struct Block {
        float values[6];
    };
    std::vector<Block> blocks;
    float amplitude = 0.0f;
    for (int b = 0; b < 120; ++b) {
        const auto t = static_cast<float>(b);
        // Gives 0.5, 0.8, 1.1 and 1.4 at vectors 0, 30, 60 and 90. The value is held in between,
        // since a change of amplitude is what strikes.
        if (b % 30 == 0) amplitude = 0.5f + 0.01f * t;  // a strike every 30 vectors
        // Hardness moves with each vector, the frequency changes together with the strike at
        // vector 60, and vibrato sets in at vector 80 while the bar rings.
        blocks.push_back({{0.5f + 0.002f * t, 0.3f, amplitude, 5.0f, b < 80 ? 0.0f : 0.05f, b < 60 ? 440.0f : 523.25f}});
    }
    std::vector<float> via_host, alone;
    on_fresh_thread([&] {
        auto a = make();
        const int16_t connected[6] = {1, 1, 1, 1, 1, 1};
        // A failed assertion here leaves only the lambda, not the test; the size comparison after
        // both threads then stops it before memcmp could read past the shorter buffer.
        ASSERT_TRUE(a->dsp(44100.0f, 64, connected));
        for (const Block &b : blocks) {
            for (int k = 0; k < 6; ++k) {
                auto vec = a->inlet_vector(k);
                std::fill(vec.begin(), vec.end(), -777.0f);  // the rest of the vector is ignored
                vec[0] = b.values[k];
            }
            a->perform();
            auto out = a->outlet_vector(0);
            via_host.insert(via_host.end(), out.begin(), out.end());
        }
    });
    on_fresh_thread([&] {
        MarimbaVoice v{};
        marimba_init(v, 44100.0f);
        std::vector<float> out(64);
        for (const Block &b : blocks) {
            marimba_render(v, b.values, out.data(), 64);
            alone.insert(alone.end(), out.begin(), out.end());
        }
        marimba_free(v);
    });
    ASSERT_EQ(via_host.size(), alone.size());
    EXPECT_EQ(std::memcmp(via_host.data(), alone.data(), alone.size() * sizeof(float)), 0);
    // Two silent outputs would also be equal, so the peak shows that something sounded.
    float peak = 0.0f;
    for (float s : alone) peak = std::fmax(peak, std::fabs(s));
    EXPECT_GT(peak, 0.01f);
}

TEST_F(Zurodor, SlotStandsInForAConnectedSignalWithoutSamples) {
    auto a = make();
    const int16_t connected[6] = {1, 1, 1, 1, 1, 1};
    // With a vector length of 0 the connected signals have no first sample to read, and the values
    // must come from the slots.
    ASSERT_TRUE(a->dsp(44100.0f, 0, connected));
    a->send_float(5, 330.0);
    a->send_float(0, 1.0);
    a->send_float(2, 0.7);
    a->perform();
    MarimbaVoice &v = voice(*a);
    EXPECT_EQ(v.modal.base_frequency, 330.0f);
    // Hardness 1.0 gives 1.0 * 1.8 + 0.1 = 1.9.
    EXPECT_EQ(v.modal.master_gain, 1.9f);
    EXPECT_EQ(v.modal.envelope.target, 0.7f);
}

TEST_F(Zurodor, AppliedSignalValueStaysInTheSlotAfterDisconnecting) {
    auto a = make();
    MarimbaVoice &v = voice(*a);
    const int16_t connected[6] = {1, 1, 0, 0, 0, 0};
    ASSERT_TRUE(a->dsp(44100.0f, 64, connected));
    a->inlet_vector(0)[0] = 0.9f;
    a->inlet_vector(1)[0] = 0.25f;
    a->perform();
    EXPECT_EQ(v.hardness, 0.9f);
    EXPECT_EQ(v.position, 0.25f);
    ASSERT_TRUE(a->dsp(44100.0f, 64, {}));  // disconnected: the slots carry on
    a->perform();
    // 0.9 * 1.8 + 0.1 = 1.72, from the value the signal left behind; the number 0.2 sent next
    // brings it to 0.46.
    EXPECT_EQ(v.modal.master_gain, static_cast<float>(0.9f * 1.8 + 0.1));
    a->send_float(0, 0.2);  // until a number arrives
    a->perform();
    EXPECT_EQ(v.modal.master_gain, static_cast<float>(0.2f * 1.8 + 0.1));
}

// Zero crossings per second of the ringing bar, well after the strike, when
// mode 0 (the slowest to decay) dominates.
int crossings_in_second_second(standin::Instance &a, float sr) {
    // Rounds down to whole vectors: 689 at 44100 Hz, which is 44096 samples, and exactly 750 at
    // 48000 Hz.
    int blocks = static_cast<int>(sr / 64.0f);
    float prev = 0.0f;
    int count = 0;
    for (int b = 0; b < 2 * blocks; ++b) {
        a.perform();
        if (b < blocks) continue;
        for (float s : a.outlet_vector(0)) {
            // Zero counts as positive, so touching it is not counted twice. As prev starts at 0, a
            // negative first sample adds one crossing, which the callers' tolerance of 3 absorbs.
            if ((s >= 0.0f) != (prev >= 0.0f)) ++count;
            prev = s;
        }
    }
    return count;
}

TEST_F(Zurodor, BarKeepsItsPitchWhenTheHostChangesRate) {
    auto a = make();
    MarimbaVoice &v = voice(*a);
    a->send_float(5, 440.0);
    a->send_float(1, 0.5);
    a->send_float(3, 6.0);
    ASSERT_TRUE(a->dsp(44100.0f, 64, {}));
    a->send_float(2, 0.8);
    // A sine crosses zero twice a cycle, so 440 Hz gives 880.
    EXPECT_NEAR(crossings_in_second_second(*a, 44100.0f), 880, 3);

    ASSERT_TRUE(a->dsp(48000.0f, 64, {}));
    EXPECT_EQ(v.sample_rate, 48000.0f);
    EXPECT_EQ(v.modal.sample_rate, 48000.0f);
    // The value has to differ from the 0.8 sent before, or there would be no new strike.
    a->send_float(2, 0.9);  // strike again at the new rate
    EXPECT_NEAR(crossings_in_second_second(*a, 48000.0f), 880, 3);  // 958 if tuned for 44100
    // Six passes a second over 2047 table steps at 48000 Hz make 0.255875 steps a sample.
    EXPECT_EQ(v.modal.vibrato_player.rate, static_cast<float>((2047.0 / 48000.0) * 6.0));
}

TEST_F(Zurodor, RefusedTableBufferIsPostedAndTheObjectStillPlays) {
    // Refuses the first and then the second buffer request, so each table is missing once while
    // the other exists.
    for (int refused : {1, 2}) {
        standin::runtime().clear_console();
        standin::runtime().refuse_getbytes(refused);
        auto a = make();
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(console_texts(),
                  (std::vector<std::string>{"zurodor~: HeaderSnd: out of memory!", "zurodor~: marimba..."}))
            << "refused t_getbytes " << refused;
        EXPECT_EQ(standin::runtime().live_blocks(), blocks_ + 1);
        ASSERT_TRUE(a->dsp(44100.0f, 64, {}));
        a->send_float(4, 0.1);
        a->send_float(3, 5.0);
        for (int b = 0; b < 200; ++b) {
            // Strikes with 0.5, 0.6, 0.7 and 0.8 at vectors 0, 50, 100 and 150; the noteon at 120
            // falls between two of them. The output must stay finite, but its sound is not judged.
            if (b % 50 == 0) a->send_float(2, 0.5 + 0.1 * (b / 50));
            if (b == 120) a->send_message("noteon");
            a->perform();
            for (float s : a->outlet_vector(0)) ASSERT_TRUE(std::isfinite(s));
        }
        EXPECT_EQ(standin::runtime().blocks_of(a.get()).size(), 1u);  // only the buffer that exists
        // Destroys the object before the count, which shows that the destructor copes with the
        // missing table and still gives back the other.
        a.reset();
        EXPECT_EQ(standin::runtime().live_blocks(), blocks_);
    }
}

}  // namespace
