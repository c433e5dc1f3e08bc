// The bank of voices rendered together against each voice rendered alone by
// marimba_render_samples, on every lane path this CPU runs: the samples and
// every byte of each voice's record, for scenes of 1 to 16 voices with odd
// counts and odd block lengths, under strict IEEE and with flush-to-zero.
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
#include "marimba_bank.h"
#include "marimba_paths.h"
#include "marimba_rand.h"
#include "path_objects.h"
#include "voice_fixture.h"

namespace {

using In = float[marimba_input_count];
constexpr float big = std::numeric_limits<float>::max();
constexpr float inf = std::numeric_limits<float>::infinity();

// What happens to a voice before its controls at a block.
struct Event {
    enum Kind { none, note_on, note_off } kind = none;
    float a = 0, b = 0;
};

// A scene sets voice K's controls for block B (IN holds the previous block's)
// and may send it a message; RNG is the scene's own.
using Script = Event (*)(int k, int b, In &in, std::mt19937 &rng);

float pitch(int k) { return 220.0f * (1.0f + 0.25f * static_cast<float>(k)); }

Event ringing(int k, int b, In &in, std::mt19937 &) {
    if (b == 0) in[marimba_amplitude] = 0.8f, in[marimba_frequency] = pitch(k);
    return {};
}

Event strikes_with_vibrato(int k, int b, In &in, std::mt19937 &) {
    in[marimba_vibrato_gain] = 0.05f;
    // Most at vibrato rates, one standing still (no interpolation), one
    // wrapping round its table every few samples.
    in[marimba_vibrato_frequency] = k % 4 == 3 ? 0.0f : k % 5 == 4 ? 20000.0f : 6.0f + 0.5f * static_cast<float>(k);
    in[marimba_frequency] = pitch(k);
    if (b % (5 + k % 4) == k % 3) in[marimba_amplitude] = in[marimba_amplitude] == 0.8f ? 0.7f : 0.8f;
    return {};
}

// Glides and bends while ringing, harder and softer strikes, other positions.
Event retunes(int k, int b, In &in, std::mt19937 &) {
    if (b == 0) in[marimba_amplitude] = 0.9f;
    in[marimba_frequency] = pitch(k) * (1.0f + 0.01f * static_cast<float>((b + k) % 7));
    if (b % 9 == 4) in[marimba_hardness] = 0.2f + 0.1f * static_cast<float>((b + k) % 6);
    if (b % 11 == 5) in[marimba_position] = 0.1f * static_cast<float>(k % 9);
    if (b == 30) in[marimba_frequency] = 15000.0f;  // folds the upper modes
    return {};
}

// Notes struck, damped while ringing or while the envelope still moves, struck again.
Event damped(int k, int b, In &in, std::mt19937 &) {
    in[marimba_frequency] = pitch(k);
    if (b == 0) in[marimba_amplitude] = 0.3f + 0.1f * static_cast<float>(k % 5);
    if (b == 1 + k % 4) return {Event::note_off, 0.5f + 0.1f * static_cast<float>(k % 3), 0};
    if (b == 20 + k % 3) return {Event::note_on, 2.0f * pitch(k), 1.2f};
    if (b == 26) return {Event::note_off, 1.0f, 0};
    return {};
}

// Voice 1 is driven past the float range: a loud, hard strike with the
// vibrato depth at the float limit; voice 0 takes the same strike without the
// vibrato, the others ring on (so a bank of one never overflows).
Event one_overflows(int k, int b, In &in, std::mt19937 &rng) {
    if (k == 1 || (k == 0 && b == 0)) {
        const In loud = {3.0f, 0.5f, 1.0f, 2000.0f, b == 0 ? 0.0f : big, 440.0f};
        std::memcpy(in, loud, sizeof loud);
        return {};
    }
    return strikes_with_vibrato(k, b, in, rng);
}

// Never struck: the strike table plays through silently, then the voice is at
// a fixed point, but for the ones whose vibrato moves; one is struck late.
Event idle(int k, int b, In &in, std::mt19937 &) {
    in[marimba_amplitude] = 0.0f;
    in[marimba_vibrato_gain] = k % 3 == 1 ? 0.05f : 0.0f;
    if (k == 2 && b == 40) in[marimba_amplitude] = 0.6f;
    return {};
}

// Musical values mostly, hostile ones now and then.
Event chaos(int, int, In &in, std::mt19937 &rng) {
    auto unit = [&] { return std::uniform_real_distribution<float>(0, 1)(rng); };
    auto hostile_or = [&](float v) {
        const float hostile[] = {NAN, inf, -inf, 1e30f, -big, -1.0f, 3.0f, 70.0f, -0.0f};
        return unit() < 0.1f ? hostile[std::uniform_int_distribution<int>(0, 8)(rng)] : v;
    };
    if (unit() < 0.3f) in[marimba_hardness] = hostile_or(unit());
    if (unit() < 0.3f) in[marimba_position] = hostile_or(unit());
    if (unit() < 0.4f) in[marimba_amplitude] = hostile_or(1.2f * unit());
    if (unit() < 0.2f) in[marimba_vibrato_frequency] = hostile_or(12.0f * unit());
    if (unit() < 0.3f) in[marimba_vibrato_gain] = unit() < 0.4f ? 0.0f : hostile_or(0.3f * unit());
    if (unit() < 0.2f) in[marimba_frequency] = hostile_or(40.0f + 3000.0f * unit());
    const float r = unit();
    if (r < 0.05f) return {Event::note_on, 100.0f + 1000.0f * unit(), 1.2f * unit()};
    if (r < 0.09f) return {Event::note_off, hostile_or(unit()), 0};
    return {};
}

struct Scene {
    const char *name;
    Script script;
    float rate = 44100.0f;
    bool rate_independent = false;
};

const Scene scenes[] = {{"ringing", ringing},
                        {"strikes with vibrato", strikes_with_vibrato},
                        {"retunes", retunes},
                        {"damped", damped},
                        {"one voice overflows", one_overflows},
                        {"idle", idle},
                        {"chaos", chaos},
                        {"chaos, rate-independent at 48 kHz", chaos, 48000.0f, true}};

// Block lengths: the short blocks that are ticked, chunk edges, long blocks.
const int32_t lengths[] = {64, 0, 1, 2, 3, 5, 31, 32, 33, 63, 65, 100, 257, 4, 64, 64};

std::uint32_t bits(float x) {
    std::uint32_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

class Bank : public VoiceTest, public testing::WithParamInterface<MarimbaBankPath> {
protected:
    void SetUp() override {
        if (!marimba_bank_path_supported(GetParam()))
            GTEST_SKIP() << "this CPU or build cannot run the " << marimba_bank_path_name(GetParam()) << " path";
        VoiceTest::SetUp();
        marimba_bank_force_path(GetParam());
        ASSERT_EQ(marimba_bank_path(), GetParam());
    }
    void TearDown() override {
        if (IsSkipped()) return;
        marimba_bank_unforce_path();
        VoiceTest::TearDown();
    }

    // COUNT voices play the scene for BLOCKS blocks, each both alone and in
    // the bank (a copy of the same bytes, sharing its tables), with the
    // controls of every voice applied in voice order from the same draws;
    // fails at the first block after which a sample or a record differs.
    void expect_same(const Scene &scene, int count, int blocks, const std::string &what) {
        std::vector<MarimbaVoice *> alone, banked;
        std::vector<MarimbaVoice> copies(static_cast<std::size_t>(count));
        for (int k = 0; k < count; ++k) {
            alone.push_back(&marimba(scene.rate, scene.rate_independent));
            std::memcpy(&copies[k], alone.back(), sizeof(MarimbaVoice));
            banked.push_back(&copies[k]);
        }
        std::vector<In> in(static_cast<std::size_t>(count));
        for (In &x : in) {
            const In start = {0.5f, 0.4f, 0.0f, 6.0f, 0.0f, 440.0f};
            std::memcpy(x, start, sizeof start);
        }
        std::mt19937 rng(static_cast<unsigned>(count) * 7919u);
        std::vector<std::vector<float>> out_alone(count), out_banked(count);
        std::vector<float *> to(static_cast<std::size_t>(count));
        marimba_rand_state = 1;
        for (int b = 0; b < blocks; ++b) {
            const int32_t n = lengths[b % (sizeof lengths / sizeof lengths[0])];
            std::vector<Event> events;
            for (int k = 0; k < count; ++k) events.push_back(scene.script(k, b, in[k], rng));
            const std::uint32_t start = marimba_rand_state;
            std::uint32_t after = 0;
            for (auto *voices : {&alone, &banked}) {
                marimba_rand_state = start;
                for (int k = 0; k < count; ++k) {
                    MarimbaVoice &v = *(*voices)[k];
                    if (events[k].kind == Event::note_on) modal_note_on(v.modal, events[k].a, events[k].b);
                    if (events[k].kind == Event::note_off) modal_note_off(v.modal, events[k].a);
                    marimba_apply_controls(v, in[k]);
                }
                if (voices == &alone) after = marimba_rand_state;
            }
            ASSERT_EQ(marimba_rand_state, after);
            for (int k = 0; k < count; ++k) {
                out_alone[k].assign(static_cast<std::size_t>(n) + 1, -7.0f);
                out_banked[k].assign(static_cast<std::size_t>(n) + 1, -7.0f);
                marimba_render_samples(*alone[k], out_alone[k].data(), n);
                to[k] = out_banked[k].data();
            }
            marimba_bank_render_samples(banked.data(), to.data(), count, n);
            for (int k = 0; k < count; ++k) {
                std::ostringstream where;
                where << what << ", block " << b << " (n=" << n << "), voice " << k << " of " << count;
                for (int32_t i = 0; i <= n; ++i)
                    ASSERT_EQ(bits(out_banked[k][i]), bits(out_alone[k][i]))
                        << where.str() << ", sample " << i << ": " << out_banked[k][i] << " vs " << out_alone[k][i];
                ASSERT_EQ(std::memcmp(banked[k], alone[k], sizeof(MarimbaVoice)), 0) << where.str() << ": record";
                samples_ += n;
            }
        }
    }

    long samples_ = 0;
};

TEST_P(Bank, EqualsEachVoiceAlone) {
    for (bool flush : {false, true}) {
        const standin::FlushScope mode(flush);
        for (const Scene &scene : scenes)
            for (int count : {1, 2, 3, 4, 5, 7, 8, 9, 12, 13, 16})
                expect_same(scene, count, 64,
                            std::string(flush ? "flush-to-zero, " : "strict, ") + scene.name);
    }
    EXPECT_GT(samples_, 3000000);  // the scenes really played
}

// Hundreds of blocks: the strike filter settles, the idle voices reach their
// fixed points and leave them, and rings decay into subnormals.
TEST_P(Bank, EqualsEachVoiceAloneOverLongScenes) {
    for (bool flush : {false, true}) {
        const standin::FlushScope mode(flush);
        for (const Scene &scene : {scenes[0], scenes[3], scenes[5]})
            expect_same(scene, 6, 1500, std::string(flush ? "flush-to-zero, " : "strict, ") + scene.name);
    }
}

// (The plain path is each voice's own loop: the comparison itself.)
INSTANTIATE_TEST_SUITE_P(Paths, Bank, testing::Values(MarimbaBankPath::portable, MarimbaBankPath::avx),
                         [](const testing::TestParamInfo<MarimbaBankPath> &p) {
                             return std::string(marimba_bank_path_name(p.param));
                         });

// AVX where the CPU has it; on x86-64 without it the lanes gain nothing over
// each voice's own loop.
TEST(BankPaths, TheFastestPathThatRunsHereIsChosen) {
    const MarimbaBankPath elsewhere = MARIMBA_X86_PATHS ? MarimbaBankPath::plain : MarimbaBankPath::portable;
    const MarimbaBankPath best = marimba_bank_path_supported(MarimbaBankPath::avx) ? MarimbaBankPath::avx : elsewhere;
    EXPECT_EQ(marimba_bank_path(), best);
    EXPECT_EQ(marimba_bank_path_supported(MarimbaBankPath::avx), marimba_path_supported(MarimbaPath::avx));
    marimba_bank_force_path(MarimbaBankPath::plain);
    EXPECT_EQ(marimba_bank_path(), MarimbaBankPath::plain);
    marimba_bank_unforce_path();
    EXPECT_EQ(marimba_bank_path(), best);
}

// Each lane path's object defines its entry point and nothing else.
TEST(BankPaths, EachPathsObjectDefinesOnlyItsEntryPoint) {
    if (!MARIMBA_X86_PATHS) GTEST_SKIP() << "one path only in this build";
    const std::pair<const char *, const char *> paths[] = {
        {"marimba_bank_portable", "_Z27marimba_bank_lanes_portablePKP12MarimbaVoicePKPfii"},
        {"marimba_bank_avx", "_Z22marimba_bank_lanes_avxPKP12MarimbaVoicePKPfii"}};
    for (const auto &[file, entry] : paths) EXPECT_EQ(path_object_symbols(file), std::vector<std::string>{entry});
}

}  // namespace
