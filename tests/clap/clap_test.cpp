// The CLAP plug-ins in the project's CLAP test host: the same samples as the
// LV2 bundles in the LV2 test host for the same controls and MIDI at the same
// frames, whatever the process calls' lengths; and the lifecycle CLAP asks
// hosts to keep.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <random>
#include <thread>

#include "clap_session.h"
#include "lv2_fixture.h"

namespace {

using lv2test::same_samples;

std::string clap_file(const std::string &name) { return claptest::clap_dir() + "/" + name + ".clap"; }

struct Change {
    int64_t frame;
    std::string name;  // a parameter, or empty for MIDI
    float value;
    std::vector<uint8_t> midi;
};

struct Case {
    const char *what;
    const char *name;  // plinq or zurodor
    std::map<std::string, float> controls;
    std::vector<Change> changes;
    std::vector<uint32_t> blocks;
    int64_t frames;
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.what; }

Change midi(int64_t frame, uint8_t a, uint8_t b, uint8_t c) { return {frame, "", 0.0f, {a, b, c}}; }
Change set(int64_t frame, const char *name, float value) { return {frame, name, value, {}}; }

// Every parameter by its LV2 symbol; `clear` as the LV2 port is a trigger
// that the CLAP form resets by itself: switched off at the next frame here.
lv2test::Recording lv2_run(const Case &c) {
    lv2test::Options o;
    o.uri = std::string("urn:plinq-zurodor:lv2:") + c.name;
    o.rate = 48000.0;
    o.frames = c.frames;
    o.blocks = {1024};
    o.threads = lv2test::Threads::two;
    o.flush_denormals = true;
    // A label as the CLAP host matches it ("Vibrato gain") names the port vibrato_gain.
    for (const auto &[k, v] : c.controls) {
        std::string symbol;
        for (char ch : k) symbol += ch == ' ' ? '_' : static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        o.controls[symbol] = v;
    }
    std::vector<lv2test::Event> events;
    for (const Change &ch : c.changes) {
        events.push_back({ch.frame, ch.name, ch.value, ch.midi});
        if (ch.name == "clear" && ch.value != 0.0f) events.push_back({ch.frame + 1, "clear", 0.0f, {}});
    }
    return lv2test::run(o, events);
}

claptest::Recording clap_run(const Case &c) {
    claptest::Options o;
    o.path = clap_file(c.name);
    o.rate = 48000.0;
    o.frames = c.frames;
    o.blocks = c.blocks;
    for (const auto &[k, v] : c.controls) o.params[k] = v;
    std::vector<claptest::Event> events;
    for (const Change &ch : c.changes) events.push_back({ch.frame, ch.name, ch.value, ch.midi});
    return claptest::run(o, events);
}

class Formats : public testing::TestWithParam<Case> {};

TEST_P(Formats, ClapEqualsLv2) {
    const Case &c = GetParam();
    const lv2test::Recording lv2 = lv2_run(c);
    ASSERT_EQ(lv2.error, "");
    const claptest::Recording clap = clap_run(c);
    ASSERT_EQ(clap.error, "");
    ASSERT_EQ(clap.channels, 2);
    ASSERT_GT(lv2test::peak(lv2.samples), 0.0);
    EXPECT_TRUE(same_samples(clap.samples, lv2.samples));
}

const std::vector<Change> melody = {
    midi(100, 0x90, 60, 100), midi(2000, 0x80, 60, 64), midi(3001, 0x90, 60, 100),  // repeated
    midi(6000, 0x90, 64, 80), midi(6000, 0x90, 67, 80), midi(6000, 0x90, 72, 80),   // a chord
    set(7777, "hardness", 0.9f), midi(8000, 0x90, 74, 90),
    midi(9000, 0xE0, 0x00, 0x60),                                                   // bend up
    midi(9500, 0xB0, 1, 64),                                                        // mod wheel
    midi(10000, 0xB0, 64, 127), midi(10500, 0x80, 64, 0), midi(12000, 0xB0, 64, 0),  // pedal
    set(12345, "polyphony", 2.0f), midi(14000, 0x90, 50, 127)};

INSTANTIATE_TEST_SUITE_P(
    Cases, Formats,
    testing::Values(
        Case{"plinq", "plinq", {{"count", 6.0f}, {"frequency", 700.0f}, {"gain", -12.5f}},
             {set(3000, "count", 40.0f), set(5001, "frequency", 1200.0f), set(7000, "spacing", 0.5f),
              set(9000, "spread", 0.3f), set(11111, "clear", 1.0f), set(15000, "gain", 0.0f)},
             {64}, 24000},
        Case{"plinq_odd_blocks", "plinq", {{"count", 30.0f}, {"frequency", 800.0f}, {"gain", -30.0f}, {"seed", 7.0f}},
             {set(4000, "clear", 1.0f)}, {100, 37, 1024}, 20000},
        Case{"zurodor", "zurodor", {{"vibrato_gain", 0.3f}, {"bend_range", 12.0f}, {"gain", -6.0f}}, melody,
             {1024}, 24000},
        Case{"zurodor_odd_blocks", "zurodor", {{"Vibrato gain", 0.3f}, {"position", 0.4f}}, melody, {37, 512, 1}, 20000},
        // The model's own per-sample form, chosen before activation.
        Case{"zurodor_own_form", "zurodor", {{"rate_independent", 0.0f}, {"gain", 0.0f}}, melody, {1024}, 12000},
        Case{"plinq_own_form", "plinq", {{"rate_independent", 0.0f}, {"count", 20.0f}}, {}, {256}, 12000}),
    [](const testing::TestParamInfo<Case> &i) { return std::string(i.param.what); });

// One process call of N frames on a fresh audio thread: the left channel.
std::vector<float> play(claptest::Instance &inst, uint32_t n, const std::vector<claptest::MidiAt> &midi) {
    std::vector<float> left;
    std::thread audio([&] {
        std::vector<std::vector<float>> outs;
        ASSERT_TRUE(inst.start_processing());
        ASSERT_TRUE(inst.process(n, {}, midi, outs));
        inst.stop_processing();
        left = outs[0];
    });
    audio.join();
    return left;
}

// A session plays the same every time it is loaded, whatever else its audio
// thread ran: each instance draws from a stream of its own (plinq's from its
// seed, zurodor's from the unseeded state).
TEST(Lifecycle, AFreshInstancePlaysTheSameWhateverRanOnItsThread) {
    for (const char *name : {"plinq", "zurodor"}) {
        SCOPED_TRACE(name);
        claptest::Module module(clap_file(name));
        std::vector<claptest::MidiAt> notes;
        if (std::string(name) == "zurodor")
            for (uint8_t k = 0; k < 16; ++k) notes.push_back({static_cast<uint32_t>(k * 100), {0x90, 60, 100}});
        std::vector<float> takes[2];
        for (int k = 0; k < 2; ++k) {
            claptest::Instance inst(module), other(module);
            ASSERT_EQ(inst.error(), "");
            ASSERT_TRUE(inst.activate(48000.0, 4096));
            ASSERT_TRUE(other.activate(48000.0, 4096));
            std::thread audio([&] {
                std::vector<std::vector<float>> outs;
                ASSERT_TRUE(other.start_processing());
                ASSERT_TRUE(inst.start_processing());
                // The first time, another instance draws on this thread first.
                if (k == 0) {
                    ASSERT_TRUE(other.process(4096, {}, notes, outs));
                }
                ASSERT_TRUE(inst.process(4096, {}, notes, outs));
                takes[k] = outs[0];
                inst.stop_processing();
                other.stop_processing();
            });
            audio.join();
        }
        ASSERT_GT(lv2test::peak(takes[0]), 0.0);
        EXPECT_TRUE(same_samples(takes[0], takes[1]));
    }
}

TEST(Lifecycle, CreateActivateSaveLoadAndTwoAtOnce) {
    for (const char *name : {"plinq", "zurodor"}) {
        SCOPED_TRACE(name);
        const bool notes = std::string(name) == "zurodor";
        auto note = [&](uint8_t key) {
            return notes ? std::vector<claptest::MidiAt>{{0, {0x90, key, 100}}} : std::vector<claptest::MidiAt>{};
        };
        claptest::Module module(clap_file(name));
        ASSERT_EQ(module.error(), "");
        {
            claptest::Instance probe(module);
            ASSERT_EQ(probe.error(), "");
            const clap_plugin_descriptor_t *d = probe.descriptor();
            EXPECT_STREQ(d->id, (std::string("plinq-zurodor.") + name).c_str());
            EXPECT_STREQ(d->vendor, "plinq-zurodor");
            EXPECT_STREQ(d->version, PROJECT_VERSION);
            ASSERT_TRUE(d->features && d->features[0]);
            EXPECT_STREQ(d->features[0], "instrument");
        }
        for (int round = 0; round < 2; ++round) {  // create and destroy twice
            claptest::Instance inst(module);
            ASSERT_EQ(inst.error(), "");
            for (int k = 0; k < 2; ++k) {  // activate and deactivate twice
                ASSERT_TRUE(inst.activate(48000.0, 512));
                const auto out = play(inst, 512, note(60));
                for (float x : out) ASSERT_TRUE(std::isfinite(x));
                inst.deactivate();
            }
        }
        // State: a parameter set, saved, loaded into a fresh instance, read back.
        const char *param = std::string(name) == "plinq" ? "spread" : "vibrato_frequency";
        std::vector<uint8_t> state;
        {
            claptest::Instance a(module);
            ASSERT_TRUE(a.activate(48000.0, 64));
            std::thread audio([&] {
                std::vector<std::vector<float>> outs;
                ASSERT_TRUE(a.start_processing());
                ASSERT_TRUE(a.process(64, {{0, a.param(param), 0.125}}, {}, outs));
                a.stop_processing();
            });
            audio.join();
            a.deactivate();
            ASSERT_TRUE(a.save(state));
        }
        claptest::Instance b(module), c(module);  // two at once
        double v = 0.0;
        ASSERT_TRUE(b.value(b.param(param), v));
        EXPECT_NE(v, 0.125);
        ASSERT_TRUE(b.load(state));
        ASSERT_TRUE(b.value(b.param(param), v));
        EXPECT_EQ(v, 0.125);
        ASSERT_TRUE(c.value(c.param(param), v));
        EXPECT_NE(v, 0.125) << "state leaked into another instance";
        ASSERT_TRUE(b.activate(48000.0, 256));
        ASSERT_TRUE(c.activate(48000.0, 256));
        std::vector<float> from_b, from_c;
        std::thread audio([&] {
            std::vector<std::vector<float>> outs;
            ASSERT_TRUE(b.start_processing());
            ASSERT_TRUE(c.start_processing());
            for (int k = 0; k < 8; ++k) {
                ASSERT_TRUE(b.process(256, {}, note(64), outs));
                from_b.insert(from_b.end(), outs[0].begin(), outs[0].end());
                ASSERT_TRUE(c.process(256, {}, note(67), outs));
                from_c.insert(from_c.end(), outs[0].begin(), outs[0].end());
            }
            b.stop_processing();
            c.stop_processing();
        });
        audio.join();
        EXPECT_TRUE(lv2test::all_finite(from_b) && lv2test::all_finite(from_c));
    }
}

// Checks after the public CLAP validator's: a plug-in asked for an id it does
// not have gives none; a state read and written a byte at a time restores
// the same; a state of garbage leaves the state and the sound as they were;
// parameters at random values within their ranges keep the output finite.
TEST(Validator, WrongIdsStreamsGarbageStatesAndRandomParameters) {
    for (const char *name : {"plinq", "zurodor"}) {
        SCOPED_TRACE(name);
        claptest::Module module(clap_file(name));
        ASSERT_EQ(module.error(), "");
        const clap_plugin_factory_t *f = module.factory();
        clap_host_t host{CLAP_VERSION, nullptr, "claptest", "", "", "1",
                         [](const clap_host_t *, const char *) -> const void * { return nullptr; },
                         [](const clap_host_t *) {}, [](const clap_host_t *) {}, [](const clap_host_t *) {}};
        const std::string wrong = std::string("plinq-zurodor.") + name + "x";
        EXPECT_EQ(f->create_plugin(f, &host, wrong.c_str()), nullptr);

        claptest::Instance a(module), b(module);
        const std::vector<clap_param_info_t> params = a.params();
        ASSERT_FALSE(params.empty());
        std::mt19937 random(7);
        // A value in range; a whole one where the parameter is stepped.
        auto any = [&](const clap_param_info_t &p) {
            const double v = std::uniform_real_distribution<double>(p.min_value, p.max_value)(random);
            return p.flags & CLAP_PARAM_IS_STEPPED ? std::round(v) : v;
        };
        std::vector<claptest::ParamAt> moves;
        for (const clap_param_info_t &p : params) moves.push_back({0, p.id, any(p)});
        ASSERT_TRUE(a.activate(48000.0, 256));
        std::vector<float> out;
        std::thread audio([&] {
            std::vector<std::vector<float>> outs;
            ASSERT_TRUE(a.start_processing());
            for (int k = 0; k < 16; ++k) {
                ASSERT_TRUE(a.process(256, k % 4 == 0 ? moves : std::vector<claptest::ParamAt>{}, {}, outs));
                for (auto &m : moves)  // new values for the next move
                    for (const clap_param_info_t &p : params)
                        if (p.id == m.id) m.value = any(p);
                out.insert(out.end(), outs[0].begin(), outs[0].end());
            }
            a.stop_processing();
        });
        audio.join();
        a.deactivate();
        EXPECT_TRUE(lv2test::all_finite(out));

        std::vector<uint8_t> whole, bytewise;
        ASSERT_TRUE(a.save(whole));
        ASSERT_TRUE(a.save(bytewise, 1));
        EXPECT_EQ(whole, bytewise);
        // Every parameter as a holds it, and saved again, a's state.
        auto expect_as_a = [&](const claptest::Instance &i) {
            for (const clap_param_info_t &p : params) {
                double va = 0.0, vi = 0.0;
                ASSERT_TRUE(a.value(p.id, va) && i.value(p.id, vi));
                EXPECT_EQ(vi, va) << p.name;
            }
            std::vector<uint8_t> again;
            ASSERT_TRUE(i.save(again));
            EXPECT_EQ(again, whole);
        };
        ASSERT_TRUE(b.load(whole, 1));
        expect_as_a(b);

        // Garbage over a's state, refused or not, leaves the state as it
        // was, and the instance plays as b, which got a's state alone.
        claptest::Instance c(module);
        ASSERT_TRUE(c.load(whole));
        std::vector<uint8_t> garbage(300);
        for (auto &x : garbage) x = static_cast<uint8_t>(random());
        c.load(garbage);
        expect_as_a(c);
        const std::vector<claptest::MidiAt> note =
            std::string(name) == "zurodor" ? std::vector<claptest::MidiAt>{{0, {0x90, 60, 100}}} : std::vector<claptest::MidiAt>{};
        ASSERT_TRUE(b.activate(48000.0, 4096) && c.activate(48000.0, 4096));
        const std::vector<float> from_b = play(b, 4096, note), from_c = play(c, 4096, note);
        ASSERT_GT(lv2test::peak(from_b), 0.0);
        EXPECT_TRUE(same_samples(from_c, from_b));
    }
}

}  // namespace
