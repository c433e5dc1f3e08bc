// zurodor~ played by `render` from scores: reproducible to the bit, equal to
// the voice alone for the same control values per vector, and the
// marimba-strikes golden stream through the plug-in; the demo score renders.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "golden.h"
#include "marimba_voice.h"
#include "run.h"

namespace {

// Plays text scores through `render` and checks the exit status, the error text and the samples.
// The expected samples come from the same events replayed on a MarimbaVoice in this process, or
// from a stored golden stream. No rate or vector size is passed on the command line, so these two
// constants have to equal what `render` uses by itself. Event times become vector indices through
// one floor formula, on which the replay and the golden score both depend.
constexpr double rate = 44100.0;
constexpr int vector_length = 64;

// One score event: a number to an inlet, or a message (inlet < 0).
struct Event {
    double ms;
    int inlet;
    double value;
    // Read only when inlet is negative, and then it must not be null; number events leave it null.
    const char *message;
};

// Seventeen significant digits bring a double back unchanged from text, so `render` parses the
// very times and values that voice_alone uses.
std::string score_text(const std::vector<Event> &events) {
    std::string s = "# written by the test\n";
    char line[128];
    for (const Event &e : events) {
        if (e.inlet < 0)
            std::snprintf(line, sizeof line, "%.17g %s\n", e.ms, e.message);
        else
            std::snprintf(line, sizeof line, "%.17g %d %.17g\n", e.ms, e.inlet, e.value);
        s += line;
    }
    return s;
}

// What the plug-in computes for the events, from the voice alone: each event
// acts just before vector floor(t rate / (1000 n)), numbers into the slots,
// messages on the modal voice with the slots' values.
std::vector<float> voice_alone(const std::vector<Event> &events, int64_t vectors) {
    std::vector<float> out;
    // A new thread starts with fresh thread-local state, whatever earlier tests did on this one.
    // The join comes before out is returned, so capturing by reference holds.
    std::thread([&] {
        MarimbaVoice v{};
        marimba_init(v, static_cast<float>(rate));
        // The order is the inlet numbering of the scores: inlet 0 is hardness, inlet 5 frequency.
        // The pointers reach the voice's own fields, so a later note message sees the newest
        // values.
        float *slots[6] = {&v.hardness, &v.position, &v.amplitude, &v.vibrato_frequency, &v.vibrato_gain,
                           &v.frequency};
        std::size_t next = 0;
        std::vector<float> block(vector_length);
        for (int64_t k = 0; k < vectors; ++k) {
            // Events must be in time order, because the loop stops at the first one that is still
            // ahead. An event at 250.5 ms falls on frame 11047, inside vector 172, and so acts
            // from frame 11008. Events at one time apply in list order: at 510.2 ms the new
            // frequency is set before the noteon that uses it.
            while (next < events.size() &&
                   static_cast<int64_t>(std::floor(events[next].ms * rate / (1000.0 * vector_length))) <= k) {
                const Event &e = events[next++];
                if (e.inlet >= 0)
                    *slots[e.inlet] = static_cast<float>(e.value);
                else if (std::strcmp(e.message, "noteon") == 0)
                    modal_note_on(v.modal, v.frequency, v.amplitude);
                else
                    modal_note_off(v.modal, v.amplitude);
            }
            const float in[marimba_input_count] = {v.hardness,          v.position,     v.amplitude,
                                                   v.vibrato_frequency, v.vibrato_gain, v.frequency};
            marimba_render(v, in, block.data(), vector_length);
            out.insert(out.end(), block.begin(), block.end());
        }
        marimba_free(v);
    }).join();
    return out;
}

std::vector<float> floats_of(const std::string &bytes) {
    // Division drops an incomplete float at the end, and memcpy avoids reading floats through a
    // char pointer.
    std::vector<float> f(bytes.size() / sizeof(float));
    std::memcpy(f.data(), bytes.data(), f.size() * sizeof(float));
    return f;
}

TEST(ZurodorRender, SameScoreSameFileAndTheVoiceAloneAgrees) {
    // Events in time order, with times that fall inside vectors, on their
    // edges and together; messages among the numbers.
    const std::vector<Event> events = {
        {0, 0, 0.6, nullptr},        {0, 1, 0.35, nullptr},       {0, 5, 392, nullptr},
        {0, 3, 5.5, nullptr},        {0, 2, 0.7, nullptr},        {250.5, 5, 440, nullptr},
        {250.5, 2, 0.5, nullptr},    {400, -1, 0, "noteoff"},     {500, 4, 0.07, nullptr},
        {510.2, 5, 523.25, nullptr}, {510.2, -1, 0, "noteon"},    {750, 0, 0.9, nullptr},
        {750, 1, 0.5, nullptr},      {750, 2, 0.8, nullptr},      {1100, 4, 0, nullptr},
        {1100, 5, 330, nullptr},     {1100, 2, 0.45, nullptr},    {1451.247, 3, 7, nullptr},
        {1451.247, 4, 0.1, nullptr}, {1600, 2, 0.65, nullptr},    {1800, -1, 0, "noteoff"},
    };
    const auto dir = rt::fresh_dir("zurodor-render");
    rt::write_text(dir / "phrase.txt", score_text(events));
    const std::vector<std::string> base = {"zurodor~", "-s", "phrase.txt", "-d", "2.5"};
    auto with = [&](std::vector<std::string> extra) {
        std::vector<std::string> args = base;
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    };
    const rt::Result a = rt::render(with({"-o", "a.wav"}), dir);
    const rt::Result b = rt::render(with({"-o", "b.wav"}), dir);
    ASSERT_EQ(a.status, 0) << a.err;
    ASSERT_EQ(b.status, 0) << b.err;
    EXPECT_EQ(rt::read_bytes(dir / "a.wav"), rt::read_bytes(dir / "b.wav"));
    EXPECT_NE(a.err.find("marimba..."), std::string::npos);

    // Output to "-" is bare floats without a header, so its size gives the frame count directly.
    const rt::Result raw = rt::render(with({"-o", "-"}), dir);
    ASSERT_EQ(raw.status, 0) << raw.err;
    const std::vector<float> got = floats_of(raw.out);
    const int64_t frames = std::llround(2.5 * rate);
    ASSERT_EQ(static_cast<int64_t>(got.size()), frames);
    // Rounded up to whole vectors: 110250 frames need 1723 vectors, or 110272 samples, and the
    // resize below cuts the 22 extra.
    const int64_t vectors = (frames + vector_length - 1) / vector_length;
    std::vector<float> want = voice_alone(events, vectors);
    want.resize(static_cast<std::size_t>(frames));
    EXPECT_TRUE(golden::same_bits(want, got));
    const rt::Sound wav = rt::read_sound(dir / "a.wav");
    EXPECT_EQ(wav.channels, 1);
    EXPECT_TRUE(golden::same_bits(want, wav.samples));
}

// The golden stream's render lines as a score: one set of six numbers per
// vector, each a quarter into its vector. The plug-in gives the voice's own
// samples for them, and the stream's up to the first change of frequency
// while the bar rings (the stream keeps a ringing mode's state as it is
// there; the voice carries it over, and golden_test checks both).
TEST(ZurodorRender, MarimbaStrikesGoldenThroughThePlugin) {
    const std::vector<golden::Command> script = golden::read_script("marimba-strikes");
    const std::vector<float> expected = golden::read_f32("marimba-strikes.f32");
    ASSERT_FALSE(script.empty());
    std::string score = "# marimba-strikes, one vector a line\n";
    std::vector<Event> events;
    int64_t k = 0;
    std::size_t same_as_stream = expected.size();
    std::string frequency = "0";
    char line[256];
    for (const golden::Command &c : script) {
        if (c.op == "init") {
            ASSERT_EQ(std::stod(c.args.at(0)), rate);
            continue;
        }
        ASSERT_EQ(c.op, "render") << "line " << c.line;
        ASSERT_EQ(std::stoi(c.args.at(6)), vector_length) << "line " << c.line;
        const double ms = (static_cast<double>(k) + 0.25) * vector_length * 1000.0 / rate;
        ASSERT_EQ(static_cast<int64_t>(std::floor(ms * rate / (1000.0 * vector_length))), k);
        for (int inlet = 0; inlet < 6; ++inlet) {
            const std::string &value = c.args.at(static_cast<std::size_t>(inlet));
            std::snprintf(line, sizeof line, "%.17g %d %s\n", ms, inlet, value.c_str());
            score += line;
            events.push_back({ms, inlet, std::stod(value), nullptr});
        }
        const std::size_t at = static_cast<std::size_t>(k * vector_length);
        if (same_as_stream == expected.size() && c.args.at(5) != frequency &&
            std::any_of(expected.begin(), expected.begin() + static_cast<std::ptrdiff_t>(std::min(at, expected.size())),
                        [](float x) { return x != 0.0f; }))
            same_as_stream = at;
        frequency = c.args.at(5);
        ++k;
    }
    const auto dir = rt::fresh_dir("zurodor-strikes");
    rt::write_text(dir / "strikes.txt", score);
    char seconds[64];
    std::snprintf(seconds, sizeof seconds, "%.17g", static_cast<double>(k * vector_length) / rate);
    const rt::Result r = rt::render({"zurodor~", "-s", "strikes.txt", "-d", seconds, "-o", "-"}, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<float> got = floats_of(r.out);
    EXPECT_TRUE(golden::same_bits(voice_alone(events, k), got));
    ASSERT_LE(same_as_stream, got.size());
    EXPECT_TRUE(golden::same_bits(std::span(expected).first(same_as_stream), std::span(got).first(same_as_stream)));
}

TEST(ZurodorRender, DemoScoreRendersCleanly) {
    const auto dir = rt::fresh_dir("zurodor-demo");
    const rt::Result r =
        rt::render({"zurodor~", "-s", std::string(SCORES_DIR) + "/marimba-demo.txt", "-d", "10", "-o", "demo.wav"}, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;
    const rt::Sound s = rt::read_sound(dir / "demo.wav");
    EXPECT_EQ(s.frames, 441000);
    float peak = 0.0f;
    for (float x : s.samples) {
        // This has to come before the peak: fmax ignores a NaN argument, so a bad sample would
        // otherwise vanish from the result.
        ASSERT_TRUE(std::isfinite(x));
        peak = std::fmax(peak, std::fabs(x));
    }
    EXPECT_GT(peak, 0.1f);
    EXPECT_LE(peak, 1.0f);  // fits a fixed-point file without clipping
}

TEST(ZurodorRender, IntOrBangIsAWarningAndTheRenderGoesOn) {
    const auto dir = rt::fresh_dir("zurodor-int");
    rt::write_text(dir / "s.txt", "0 2 0.5\n10 2 int 3\n20 bang\n");
    const rt::Result r = rt::render({"zurodor~", "-s", "s.txt", "-d", "0.5", "-o", "x.wav"}, dir);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("s.txt:2: warning"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("s.txt:3: warning"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("no method for int"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("no method for bang"), std::string::npos) << r.err;
    // The full 0.5 s is still written, 22050 frames, although the last event comes at 20 ms.
    EXPECT_EQ(rt::read_sound(dir / "x.wav").frames, 22050);
}

}  // namespace
