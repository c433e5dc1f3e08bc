// The fast sample loop against the plain reference loop, bit for bit, on
// every path this CPU runs: seeded random control sequences with strikes,
// note-on and note-off between blocks, vibrato on and off, folding, host rate
// changes, hostile values and odd vector lengths, under strict IEEE and with
// flush-to-zero.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "flush_scope.h"
#include "marimba_paths.h"
#include "marimba_rand.h"
#include "marimba_reference.h"
#include "symbols.h"
#include "voice_fixture.h"

namespace {

using In = float[marimba_input_count];
constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float big = std::numeric_limits<float>::max();

std::uint32_t bits(float x) {
    std::uint32_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

// Every field of the voice that a block can change, as bits (the buffers are
// each voice's own and are compared by content elsewhere).
std::vector<std::uint32_t> state_of(const MarimbaVoice &v) {
    std::vector<std::uint32_t> s;
    auto f = [&](float x) { s.push_back(bits(x)); };
    auto i = [&](int32_t x) { s.push_back(static_cast<std::uint32_t>(x)); };
    auto player = [&](const HeaderSnd &p) {
        i(p.length), i(p.looping), i(p.finished), i(p.interpolate), f(p.read_position), f(p.rate),
            f(p.last_output);
    };
    for (float x : {v.hardness, v.position, v.amplitude, v.vibrato_frequency, v.vibrato_gain, v.frequency,
                    v.last_frequency, v.last_hardness, v.last_position, v.last_amplitude, v.sample_rate})
        f(x);
    i(v.extra_strikes);
    const ModalVoice &m = v.modal;
    f(m.envelope.value), f(m.envelope.target), f(m.envelope.rate), i(m.envelope.moving);
    player(m.strike_player);
    player(m.vibrato_player);
    for (const ModeResonator &r : m.modes)
        for (float x : {r.feedback1, r.feedback2, r.feedforward1, r.feedforward2, r.memory1, r.memory2, r.output,
                        r.gain})
            f(x);
    f(m.strike_filter.pole), f(m.strike_filter.gain), f(m.strike_filter.input_coef), f(m.strike_filter.prev_output);
    for (float x : {m.sample_rate, m.vibrato_gain, m.master_gain, m.direct_gain, m.base_frequency}) f(x);
    for (int k = 0; k < 4; ++k) f(m.ratios[k]), f(m.radii[k]);
    return s;
}

// One thing that happens to both voices: a block, or a message between blocks.
struct Step {
    enum Kind { block, note_on, note_off, host_rate } kind;
    In in;  // block
    int n;  // block
    float a, b;
};

std::string describe(const Step &s) {
    std::ostringstream o;
    switch (s.kind) {
        case Step::block:
            o << "block n=" << s.n << " {";
            for (float x : s.in) o << x << ' ';
            o << '}';
            break;
        case Step::note_on: o << "noteon " << s.a << ' ' << s.b; break;
        case Step::note_off: o << "noteoff " << s.a; break;
        case Step::host_rate: o << "rate " << s.a; break;
    }
    return o.str();
}

// Random control sequences: mostly musical values, now and then hostile ones.
class Chaos {
public:
    explicit Chaos(unsigned seed) : rng_(seed) {}

    std::vector<Step> script(int steps) {
        std::vector<Step> out;
        Step s{Step::block, {0.5f, 0.5f, 0.0f, 6.0f, 0.0f, 440.0f}, 64, 0, 0};
        for (int k = 0; k < steps; ++k) {
            const double r = unit();
            if (r < 0.05) {
                out.push_back({Step::note_on, {}, 0, frequency(), amplitude()});
            } else if (r < 0.09) {
                out.push_back({Step::note_off, {}, 0, amplitude(), 0});
            } else if (r < 0.11) {
                const float rates[] = {44100, 48000, 22050, 96000, 8000, 0, -1, NAN, inf};
                out.push_back({Step::host_rate, {}, 0, rates[below(9)], 0});
            } else {
                if (chance(0.3)) s.in[marimba_hardness] = hostile_or(uniform(0, 1));
                if (chance(0.3)) s.in[marimba_position] = hostile_or(uniform(0, 1));
                if (chance(0.4)) s.in[marimba_amplitude] = hostile_or(uniform(0, 1.2));
                if (chance(0.2)) s.in[marimba_vibrato_frequency] = hostile_or(uniform(0, 12));
                if (chance(0.3)) s.in[marimba_vibrato_gain] = chance(0.4) ? 0.0f : hostile_or(uniform(0, 0.3));
                if (chance(0.2)) s.in[marimba_frequency] = frequency();
                const int lengths[] = {0, 1, 3, 64, 4096};
                s.n = chance(0.6) ? lengths[below(5)] : 1 + below(300);
                out.push_back(s);
            }
        }
        return out;
    }

private:
    double unit() { return std::uniform_real_distribution<double>(0, 1)(rng_); }
    bool chance(double p) { return unit() < p; }
    int below(int k) { return std::uniform_int_distribution<int>(0, k - 1)(rng_); }
    float uniform(double lo, double hi) { return static_cast<float>(lo + (hi - lo) * unit()); }
    float hostile_or(float value) {
        const float hostile[] = {NAN, inf, -inf, 1e30f, -1e30f, big, -big, -1.0f, -0.02f, 3.0f, 70.0f,
                                 std::numeric_limits<float>::denorm_min(), -0.0f};
        return chance(0.12) ? hostile[below(13)] : value;
    }
    // Bar frequencies, some high enough to fold the upper modes by octaves.
    float frequency() {
        if (chance(0.15)) return uniform(2000, 30000);
        const float edges[] = {0, 11025, 22050, 24000};
        if (chance(0.05)) return edges[below(4)];
        return hostile_or(uniform(40, 2000));
    }
    float amplitude() { return hostile_or(uniform(0, 1.2)); }

    std::mt19937 rng_;
};

class Samples : public VoiceTest, public testing::WithParamInterface<MarimbaPath> {
protected:
    void SetUp() override {
        if (!marimba_path_supported(GetParam()))
            GTEST_SKIP() << "this CPU or build cannot run the " << marimba_path_name(GetParam()) << " path";
        VoiceTest::SetUp();
        marimba_force_path(GetParam());
        ASSERT_EQ(marimba_path(), GetParam());
    }
    void TearDown() override {
        if (IsSkipped()) return;
        marimba_unforce_path();
        VoiceTest::TearDown();
    }

    // Plays the script on a voice through each loop, the generator of
    // repeated strikes starting alike for both; fails at the first step
    // after which a sample or the state differs.
    // `refuse`: the host refuses the voices' k-th table (1: vibrato, 2: strike).
    void expect_same(const std::vector<Step> &script, const std::string &what, int refuse = 0) {
        if (refuse) standin::runtime().refuse_getbytes(refuse);
        MarimbaVoice &ref = marimba(rate_, rate_independent_);
        if (refuse) standin::runtime().refuse_getbytes(refuse);
        MarimbaVoice &fast = marimba(rate_, rate_independent_);
        std::vector<float> out_ref, out_fast;
        std::uint32_t draws = 1;
        for (std::size_t k = 0; k < script.size(); ++k) {
            const Step &s = script[k];
            const std::uint32_t start = draws;
            for (MarimbaVoice *v : {&ref, &fast}) {
                marimba_rand_state = start;
                switch (s.kind) {
                    case Step::block: {
                        std::vector<float> &out = v == &ref ? out_ref : out_fast;
                        out.assign(static_cast<std::size_t>(s.n) + 1, -7.0f);  // the sample past the end stays
                        if (v == &ref)
                            marimba_render_reference(*v, s.in, out.data(), s.n);
                        else
                            marimba_render(*v, s.in, out.data(), s.n);
                        break;
                    }
                    case Step::note_on: modal_note_on(v->modal, s.a, s.b); break;
                    case Step::note_off: modal_note_off(v->modal, s.a); break;
                    case Step::host_rate: marimba_set_host_rate(*v, s.a); break;
                }
                if (v == &ref) draws = marimba_rand_state;
            }
            const std::string where = what + ", step " + std::to_string(k) + ": " + describe(s);
            ASSERT_EQ(marimba_rand_state, draws) << where;
            if (s.kind == Step::block) {
                ASSERT_EQ(bits(out_fast.back()), bits(-7.0f)) << where << ": wrote past the block";
                for (std::size_t i = 0; i < out_ref.size(); ++i)
                    ASSERT_EQ(bits(out_fast[i]), bits(out_ref[i]))
                        << where << ", sample " << i << ": " << out_fast[i] << " vs " << out_ref[i];
            }
            ASSERT_EQ(state_of(fast), state_of(ref)) << where;
            samples_ += s.kind == Step::block ? s.n : 0;
        }
    }

    long samples_ = 0;
    float rate_ = 44100.0f;  // the voices' creation rate and form
    bool rate_independent_ = false;
};

TEST_P(Samples, EqualTheReferenceOnRandomControlSequences) {
    for (bool flush : {false, true}) {
        const standin::FlushScope mode(flush);
        for (unsigned seed = 1; seed <= 12; ++seed)
            expect_same(Chaos(seed).script(160), std::string(flush ? "flush-to-zero" : "strict") + ", seed " +
                                                      std::to_string(seed));
    }
    EXPECT_GT(samples_, 1000000);  // the scripts really played
}

// The rate-independent form away from 44100 Hz: other strike rates (a hard
// stick interpolates), envelope steps, poles and gains, the same loop.
TEST_P(Samples, EqualTheReferenceInTheRateIndependentForm) {
    rate_independent_ = true;
    for (float rate : {48000.0f, 192000.0f, 22050.0f}) {
        rate_ = rate;
        for (unsigned seed = 1; seed <= 3; ++seed)
            expect_same(Chaos(seed).script(160), "at " + std::to_string(rate) + ", seed " + std::to_string(seed));
    }
}

// Sequences that the random ones reach only by luck, each with the check that
// it took the turn it is there for.
TEST_P(Samples, EqualTheReferenceAtTheTurns) {
    const In sane = {0.5f, 0.4f, 0.8f, 6.0f, 0.05f, 440.0f};
    auto block = [](const In &in, int n) {
        Step s{Step::block, {}, n, 0, 0};
        std::memcpy(s.in, in, sizeof s.in);
        return s;
    };
    {
        // A vibrato depth at the float limit on a loud, hard strike overflows
        // the output: the filters restart from rest, and the sample is 0.
        const In loud_strike = {3.0f, 0.5f, 1.0f, 2000.0f, 0.0f, 440.0f};
        const In loud = {3.0f, 0.5f, 1.0f, 2000.0f, big, 440.0f};
        expect_same({block(loud_strike, 64), block(loud, 4096), block(sane, 64)}, "vibrato depth at the limit");
        MarimbaVoice &v = marimba();
        std::vector<float> out(4096);
        marimba_render_reference(v, loud_strike, out.data(), 64);
        marimba_render_reference(v, loud, out.data(), 4096);
        int zeros = 0;
        for (float x : out) zeros += x == 0.0f;
        EXPECT_GT(zeros, 0);
        // A quieter strike first overflows after 64 samples that played
        // clean, past the first of the fast loop's chunks (the restart: a 0
        // between sounding samples).
        const In quieter = {2.0f, 0.5f, 0.5f, 2000.0f, big, 440.0f};
        expect_same({block(quieter, 4096), block(sane, 64)}, "vibrato depth at the limit, a quieter strike");
        MarimbaVoice &w = marimba();
        marimba_rand_state = 1;  // as expect_same starts
        marimba_render_reference(w, quieter, out.data(), 4096);
        std::size_t first = 0;
        for (std::size_t i = 1; i + 1 < out.size() && !first; ++i)
            if (out[i] == 0.0f && out[i - 1] != 0.0f && out[i + 1] != 0.0f) first = i;
        EXPECT_GE(first, 64u);
    }
    {
        // A repeated strike pending when a short block finishes the strike
        // player (rate 1 finishes it in the 255th sample), at one and three
        // samples a block: ticked on the voice itself, and in the vector loop.
        In hard = {1.0f, 0.4f, 0.8f, 6.0f, 0.0f, 440.0f};
        for (int n : {1, 3}) {
            std::vector<Step> s;
            for (int k = 0; k < 300 / n; ++k) s.push_back(block(hard, n));
            expect_same(s, "repeat across blocks of " + std::to_string(n));  // the first draw, 41, repeats
        }
        MarimbaVoice &v = marimba();
        marimba_rand_state = 1;
        float out[300];
        marimba_render(v, hard, out, 300);
        EXPECT_EQ(v.extra_strikes, 0);
        EXPECT_EQ(v.modal.strike_player.finished, 0);  // replaying
    }
    {
        // A note-off with the envelope still moving, then a strike while it falls.
        In slow = {0.2f, 0.4f, 0.3f, 6.0f, 0.0f, 440.0f};
        Step off{Step::note_off, {}, 0, 0.5f, 0};
        Step on{Step::note_on, {}, 0, 3000.0f, 1.5f};  // folds mode 3 further
        In next = {0.2f, 0.4f, 0.9f, 6.0f, 0.05f, 3000.0f};
        expect_same({block(slow, 3), off, block(slow, 3), on, block(slow, 64), block(next, 4096)},
                    "note-off, note-on, strike");
    }
}

// A voice at a fixed point (never struck, its strike table played through)
// gives the samples that ticking it would, then leaves it when it is struck
// or its vibrato moves; and one tick of such a voice leaves its state as it was.
TEST_P(Samples, EqualTheReferenceFromAFixedPoint) {
    auto block = [](float amplitude, float depth, int n) {
        return Step{Step::block, {0.5f, 0.4f, amplitude, 6.0f, depth, 440.0f}, n, 0, 0};
    };
    for (bool flush : {false, true}) {
        const standin::FlushScope mode(flush);
        std::vector<Step> s;
        for (int k = 0; k < 200; ++k) s.push_back(block(0.0f, 0.0f, 64));  // well past the strike table
        s.push_back(block(0.0f, 0.05f, 64));  // the vibrato player moves
        s.push_back(block(0.0f, 0.0f, 3));
        s.push_back(block(0.7f, 0.0f, 64));  // struck
        s.push_back({Step::note_off, {}, 0, 1.0f, 0});
        for (int k = 0; k < 800; ++k) s.push_back(block(0.7f, 0.0f, 128));
        expect_same(s, flush ? "flush-to-zero" : "strict");
    }
    MarimbaVoice &v = marimba();
    const In idle = {0.5f, 0.4f, 0.0f, 6.0f, 0.0f, 440.0f};
    std::vector<float> out(64);
    for (int k = 0; k < 200; ++k) marimba_render(v, idle, out.data(), 64);
    const std::vector<std::uint32_t> before = state_of(v);
    marimba_render_samples_reference(v, out.data(), 1);
    EXPECT_EQ(state_of(v), before);
    EXPECT_EQ(bits(out[0]), bits(0.0f));
}

// A table that the host refused: its player gives 0 and never moves.
TEST_P(Samples, EqualTheReferenceWithATableRefused) {
    for (int table : {1, 2}) {
        const std::string what = table == 1 ? "vibrato table refused" : "strike table refused";
        expect_same(Chaos(100 + static_cast<unsigned>(table)).script(120), what, table);
        EXPECT_EQ(voices_.back()->modal.vibrato_player.buffer == nullptr, table == 1) << what;
        EXPECT_EQ(voices_.back()->modal.strike_player.buffer == nullptr, table == 2) << what;
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, Samples, testing::Values(MarimbaPath::portable, MarimbaPath::sse2, MarimbaPath::avx,
                                                          MarimbaPath::fma),
                         [](const testing::TestParamInfo<MarimbaPath> &p) {
                             return std::string(marimba_path_name(p.param));
                         });

// The plug-in and the voice's own render take the fastest path this CPU runs.
TEST(SamplePaths, TheFastestPathThatRunsHereIsChosen) {
    EXPECT_TRUE(marimba_path_supported(MarimbaPath::portable));
    EXPECT_EQ(marimba_path_supported(MarimbaPath::sse2), MARIMBA_X86_PATHS == 1);
    const MarimbaPath best = marimba_path_supported(MarimbaPath::fma)    ? MarimbaPath::fma
                             : marimba_path_supported(MarimbaPath::avx)  ? MarimbaPath::avx
                             : marimba_path_supported(MarimbaPath::sse2) ? MarimbaPath::sse2
                                                                         : MarimbaPath::portable;
    EXPECT_EQ(marimba_path(), best);
    marimba_force_path(MarimbaPath::portable);
    EXPECT_EQ(marimba_path(), MarimbaPath::portable);
    marimba_unforce_path();
    EXPECT_EQ(marimba_path(), best);
}

// Code compiled for one instruction set must never run where it is missing:
// each path's object defines its entry point and nothing else (an inline
// function emitted there as a shared definition could be the copy that the
// linker keeps for every caller).
TEST(SamplePaths, EachPathsObjectDefinesOnlyItsEntryPoint) {
    if (!MARIMBA_X86_PATHS) GTEST_SKIP() << "one path only in this build";
    // marimba_render_samples_NAME(MarimbaVoice&, float*, int)
    const std::pair<const char *, const char *> paths[] = {
        {"marimba_samples_portable", "_Z31marimba_render_samples_portableR12MarimbaVoicePfi"},
        {"marimba_samples_sse2", "_Z27marimba_render_samples_sse2R12MarimbaVoicePfi"},
        {"marimba_samples_avx", "_Z26marimba_render_samples_avxR12MarimbaVoicePfi"},
        {"marimba_samples_fma", "_Z26marimba_render_samples_fmaR12MarimbaVoicePfi"}};
    for (const auto &[file, entry] : paths) {
        std::vector<std::string> found;
        std::stringstream objects(MARIMBA_OBJECTS);
        for (std::string object; std::getline(objects, object, '|');)
            if (object.find(std::string(file) + ".cpp") != std::string::npos) found.push_back(object);
        ASSERT_EQ(found.size(), 1u) << file << " in " << MARIMBA_OBJECTS;
        // DW.ref.__gxx_personality_v0, which some builds emit, is a weak
        // pointer to the unwinder's routine, the same data in every object.
        std::vector<std::string> defined = symbols::nm({"--defined-only", "--extern-only"}, found[0]);
        std::erase_if(defined, [](const std::string &s) { return s.rfind("DW.ref.", 0) == 0; });
        EXPECT_EQ(defined, std::vector<std::string>{entry});
    }
}

}  // namespace
