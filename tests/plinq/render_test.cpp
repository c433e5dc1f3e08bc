// render of a score against the water-drop model alone, fed the same control
// values vector by vector; and the flush-denormals option.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "drops.h"
#include "golden.h"
#include "run.h"

namespace {

namespace fs = std::filesystem;

constexpr int kVector = 64;

// The host object's behaviour as the model sees it: numbers into slots,
// connected inlets giving their first sample, bang clearing.
struct Driver {
    DropModel m{};
    bool connected[4] = {};
    // A source receives the index of the vector since the start of the render, not since its
    // connection, so one that moves must subtract the vector where it was connected.
    std::function<float(int64_t v)> source[4];
    explicit Driver(float rate) { drops_init(m, rate); }

    // The count goes through drops_count_from, which turns 2.9 into 2; the other three are stored
    // as floats without a range check. It writes the slot even when the inlet is connected, as the
    // plug-in does.
    void number(int inlet, double x) {
        if (inlet == 0) m.count = drops_count_from(x);
        if (inlet == 1) m.frequency = static_cast<float>(x);
        if (inlet == 2) m.spacing_slot = static_cast<float>(x);
        if (inlet == 3) m.spread_slot = static_cast<float>(x);
    }
    void connect(int inlet, std::function<float(int64_t)> f) {
        connected[inlet] = true;
        source[inlet] = std::move(f);
    }
    // The slot takes over from the next vector on. For inlets 0 and 1 the slot is the model's own
    // field, so a signal value the model has applied there stays in force.
    void disconnect(int inlet) { connected[inlet] = false; }

    void render(int64_t v, std::vector<float> &out) {
        // Calling the source once per vector stands for reading only the first sample of a
        // connected signal.
        auto value = [&](int k, float slot) { return connected[k] ? source[k](v) : slot; };
        // The count bypasses the lambda because its slot is an integer, and passing it through a
        // float would round counts above 2^24.
        const double count = connected[0] ? static_cast<double>(source[0](v)) : static_cast<double>(m.count);
        float l[kVector], r[kVector];
        drops_render(m, count, value(1, m.frequency), value(2, m.spacing_slot), value(3, m.spread_slot), l, r,
                     kVector);
        // Interleaved left and right, the order of samples in the sound file.
        for (int i = 0; i < kVector; ++i) {
            out.push_back(l[i]);
            out.push_back(r[i]);
        }
    }
};

// Vector indices by hand: floor(t * 44100 / 64000).
const char *kScore = R"(# numbers, ints, bangs, and signals connected and disconnected while running
0 0 40
10 1 700.5;         # vector 6
20 int 12           # vector 13
30 2 0.3            # vector 20
40 bang             # vector 27
50 3 sig~ 0.05      # vector 34
60 1 line~ 300 900 25   # vector 41, 1103 samples
100 1 600           # vector 68: reaches the model although inlet 1 is connected
120 0 readsf~ counts.wav  # vector 82
150 2 bang          # vector 103
180 3 0.6           # vector 124: stored, no effect while connected
200 1 disconnect    # vector 137
220 0 disconnect    # vector 151
230 2 int 1         # vector 158
250 3 disconnect    # vector 172
260 0 2.9           # vector 179
300 1 800           # vector 206, and at the same time
300 1 1200          # the later line wins
5 3 0.2             # vector 3: lines may come in any time order
)";

TEST(PlinqRender, ScoreEqualsTheModelFedTheSameControlsPerVector) {
    const fs::path dir = rt::fresh_dir("model");
    std::vector<float> counts(3000);
    // The value rises by 3 every 100 samples: 1, 4, 7 and so on up to 88 at the end of the 3000.
    // Vectors start 64 samples apart, so the first samples read are 1, 1, 4, 4.
    for (std::size_t i = 0; i < counts.size(); ++i) counts[i] = static_cast<float>(1 + (i / 100) % 50 * 3);
    rt::write_mono(dir / "counts.wav", counts, 44100);
    rt::write_text(dir / "score.txt", kScore);
    // Run from elsewhere: readsf~ paths start at the score's folder.
    const rt::Result r = rt::render({"plinq~", "-s", (dir / "score.txt").string(), "-d", "0.4", "-o",
                                     (dir / "out.wav").string()},
                                    fs::temp_directory_path());
    ASSERT_EQ(r.status, 0) << r.err;
    const rt::Sound s = rt::read_sound(dir / "out.wav");
    ASSERT_EQ(s.frames, 17640);  // 275 whole vectors and 40 frames of the next

    Driver d(44100.0f);
    // Keyed by the vector in which an event falls; events of the same vector run in the order they
    // were added, which stands for their line order.
    std::map<int64_t, std::vector<std::function<void()>>> at;
    at[0].push_back([&] { d.number(0, 40); });
    // This line comes last in the score but acts at vector 3: 5 ms is 220.5 samples, and 220.5 /
    // 64 is 3.4. The cast repeats the rounding to 32-bit float on the way to the object.
    at[3].push_back([&] { d.number(3, static_cast<float>(0.2)); });
    at[6].push_back([&] { d.number(1, static_cast<float>(700.5)); });
    at[13].push_back([&] { d.number(0, 12); });
    at[20].push_back([&] { d.number(2, static_cast<float>(0.3)); });
    at[27].push_back([&] { drops_zero(d.m); });
    at[34].push_back([&] { d.connect(3, [](int64_t) { return static_cast<float>(0.05); }); });
    at[41].push_back([&] {
        d.connect(1, [](int64_t v) {
            // 25 ms is 1102.5 samples, taken as 1103. Vector 41 gives 300, vector 42 about 334.8
            // (j = 64), and from vector 59 on j is held at 1103, which gives 900.
            const int64_t j = std::min<int64_t>((v - 41) * kVector, 1103);
            return static_cast<float>(300.0 + 600.0 * static_cast<double>(j) / 1103.0);
        });
    });
    // The ramp has rested at 900 since vector 59, so no change of the signal replaces this 600.
    at[68].push_back([&] { d.number(1, 600); });
    at[82].push_back([&] {
        d.connect(0, [&counts](int64_t v) {
            const std::size_t j = static_cast<std::size_t>((v - 82) * kVector);
            // The last read inside the file is at sample 2944, in vector 128; from vector 129 on
            // the source gives 0.
            return j < counts.size() ? counts[j] : 0.0f;
        });
    });
    at[103].push_back([&] { drops_zero(d.m); });
    at[124].push_back([&] { d.number(3, static_cast<float>(0.6)); });
    at[137].push_back([&] { d.disconnect(1); });
    at[151].push_back([&] { d.disconnect(0); });
    at[158].push_back([&] { d.number(2, 1); });
    at[172].push_back([&] { d.disconnect(3); });
    at[179].push_back([&] { d.number(0, static_cast<float>(2.9)); });
    at[206].push_back([&] { d.number(1, 800); });
    // Added after the 800, so it runs second and its value remains.
    at[206].push_back([&] { d.number(1, 1200); });

    std::vector<float> expected;
    for (int64_t v = 0; v < 276; ++v) {
        // Events take effect at the start of the vector they fall in, so they have to run before
        // it is rendered.
        for (auto &f : at[v]) f();
        d.render(v, expected);
    }
    // 276 vectors make 17664 frames; the last 24 are dropped to match the file's 17640, at two
    // samples per frame.
    expected.resize(static_cast<std::size_t>(s.frames) * 2);
    EXPECT_TRUE(golden::same_bits(expected, s.samples));
    EXPECT_EQ(d.m.count, 2);
    EXPECT_EQ(d.m.frequency, 1200.0f);
}

bool has_subnormal(const std::vector<float> &v) {
    for (float x : v)
        if (std::fpclassify(x) == FP_SUBNORMAL) return true;
    return false;
}

// With a signal at inlet 0, a number 0 there stops the drops (the model's
// count field, which its signal would only replace on a change): the tail
// then decays through the subnormal range. The strict render keeps those tiny
// values; the flushed render makes them 0, and differs nowhere else.
TEST(PlinqRender, FlushDenormalsChangesOnlyTheTinyTail) {
    const fs::path dir = rt::fresh_dir("flush");
    // The signal stays at 5, so after the number 0 at 100 ms nothing brings the count back, and
    // the rest of the 3 seconds is left for the decay.
    rt::write_text(dir / "tail.txt", "0 0 sig~ 5\n100 0 0\n");
    for (const char *flag : {"", "--flush-denormals"}) {
        std::vector<std::string> args = {"plinq~", "-s", "tail.txt", "-d", "3", "-o",
                                         std::string(*flag ? "flush" : "strict") + ".wav"};
        if (*flag) args.push_back(flag);
        const rt::Result r = rt::render(args, dir);
        ASSERT_EQ(r.status, 0) << r.err;
    }
    const std::vector<float> strict = rt::read_sound(dir / "strict.wav").samples;
    const std::vector<float> flush = rt::read_sound(dir / "flush.wav").samples;
    ASSERT_EQ(strict.size(), flush.size());
    // Checks the premise: if the strict tail held no subnormals, the comparison below would prove
    // nothing about the option.
    EXPECT_TRUE(has_subnormal(strict));
    EXPECT_FALSE(has_subnormal(flush));
    std::size_t differing = 0;
    for (std::size_t i = 0; i < strict.size(); ++i) {
        // Comparing bytes also tells 0 from -0, which == would treat as equal.
        if (std::memcmp(&strict[i], &flush[i], sizeof(float)) == 0) continue;
        ++differing;
        // The bound lies far above the subnormal limit of about 1.2e-38, which leaves room for
        // tiny normal samples that differ too.
        ASSERT_LT(std::fabs(strict[i]), 1e-30f) << "sample " << i;
        ASSERT_LT(std::fabs(flush[i]), 1e-30f) << "sample " << i;
    }
    // Fails if the option had no effect at all.
    EXPECT_GT(differing, 0u);

    // The default model makes no subnormal in its first second: the option changes nothing there.
    ASSERT_EQ(rt::render({"plinq~", "-d", "1", "-o", "a.wav"}, dir).status, 0);
    ASSERT_EQ(rt::render({"plinq~", "-d", "1", "-o", "b.wav", "--flush-denormals"}, dir).status, 0);
    const std::vector<float> a = rt::read_sound(dir / "a.wav").samples;
    EXPECT_FALSE(has_subnormal(a));
    EXPECT_TRUE(golden::same_bits(a, rt::read_sound(dir / "b.wav").samples));
}

// The demo score renders cleanly: finite, loud drops (the model often exceeds
// 1.0), denser and louder at the end than at the start, with its bang.
TEST(PlinqRender, DemoScoreIsSane) {
    const fs::path dir = rt::fresh_dir("demo");
    const rt::Result r = rt::render({"plinq~", "-s", SCORES_DIR "/plinq-demo.txt", "-d", "10", "-o", "demo.wav"}, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("[plinq~] plinq: zeroing delay lines"), std::string::npos);
    const rt::Sound s = rt::read_sound(dir / "demo.wav");
    ASSERT_EQ(s.frames, 441000);
    double peak = 0.0, early = 0.0, late = 0.0;
    // Counts samples, not frames, hence the factor 2 for the interleaved channels.
    const std::size_t three_seconds = 3 * 44100 * 2;
    for (std::size_t i = 0; i < s.samples.size(); ++i) {
        const float x = s.samples[i];
        ASSERT_TRUE(std::isfinite(x)) << "sample " << i;
        peak = std::max(peak, static_cast<double>(std::fabs(x)));
        if (i < three_seconds) early += static_cast<double>(x) * x;
        if (i >= s.samples.size() - three_seconds) late += static_cast<double>(x) * x;
    }
    // A peak above 1.0 also shows that the file was not clipped; the upper bound catches a model
    // that runs away.
    EXPECT_GT(peak, 1.0);
    EXPECT_LT(peak, 1000.0);
    // Both sums cover three seconds, so four times the energy means twice the RMS level.
    EXPECT_GT(late, 4.0 * early);
}

}  // namespace
