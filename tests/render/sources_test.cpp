// What render feeds an object, seen through probe~, whose outlets repeat its
// inlets' signals or stored numbers: event timing, sig~, line~, readsf~,
// disconnect, named messages, and the warnings for missing handlers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "golden.h"
#include "run.h"

namespace {

namespace fs = std::filesystem;

std::vector<float> outlet(const rt::Sound &s, int k) {
    std::vector<float> out;
    for (int64_t i = 0; i < s.frames; ++i) out.push_back(s.samples[static_cast<std::size_t>(i * s.channels + k)]);
    return out;
}

rt::Sound render_probe(const fs::path &dir, const std::string &score, std::vector<std::string> options,
                       rt::Result *result = nullptr) {
    rt::write_text(dir / "score.txt", score);
    std::vector<std::string> args = {PROBE_PLUGIN, "-s", "score.txt", "-o", "probe.wav"};
    args.insert(args.end(), options.begin(), options.end());
    const rt::Result r = rt::render(args, dir);
    if (result) *result = r;
    EXPECT_EQ(r.status, 0) << r.err;
    return rt::read_sound(dir / "probe.wav");
}

// An event at t lands before vector floor(t * rate / (1000 * vector)).
TEST(RenderSources, EventsLandBeforeTheVectorTheirTimeFallsIn) {
    const fs::path dir = rt::fresh_dir("timing");
    // 64 / 44100 s = 1.45124... ms per vector.
    const rt::Sound s = render_probe(dir, "1.4512 1\n1.4513 2\n2.9024 3\n2.9025 4\n2.9025 5\n8 6\n",
                                     {"-d", "0.0087"});        // 384 frames, 6 vectors
    const std::vector<float> per_vector = {1, 3, 5, 5, 5, 6};  // equal times keep their order
    const std::vector<float> o = outlet(s, 0);
    ASSERT_EQ(o.size(), 384u);
    for (std::size_t i = 0; i < o.size(); ++i) ASSERT_EQ(o[i], per_vector[i / 64]) << "sample " << i;
}

struct Line {
    int rate, vector;
    double at_ms, from, to, ms;
};

void PrintTo(const Line &c, std::ostream *os) {
    *os << c.at_ms << " ms: line~ " << c.from << " " << c.to << " " << c.ms << " at " << c.rate << " Hz, vector "
        << c.vector;
}

class RenderLine : public testing::TestWithParam<Line> {};

// Sample j from the landing vector's first sample is
// (float)(FROM + (TO - FROM) * min(j, N) / N), N = max(1, llround(MS * rate / 1000)).
TEST_P(RenderLine, FollowsTheLineFormulaSampleBySample) {
    const Line c = GetParam();
    const fs::path dir = rt::fresh_dir("line");
    std::ostringstream score;
    score.precision(17);
    score << c.at_ms << " 0 line~ " << c.from << " " << c.to << " " << c.ms << "\n";
    const int64_t n = std::max<int64_t>(1, std::llround(c.ms * c.rate / 1000.0));
    const int64_t start = static_cast<int64_t>(std::floor(c.at_ms * c.rate / (1000.0 * c.vector))) * c.vector;
    const int64_t frames = start + n + 2 * c.vector;
    std::ostringstream seconds;
    seconds.precision(17);
    seconds << (static_cast<double>(frames) + 0.25) / c.rate;
    const rt::Sound s = render_probe(
        dir, score.str(), {"-r", std::to_string(c.rate), "-b", std::to_string(c.vector), "-d", seconds.str()});
    ASSERT_EQ(s.frames, frames);
    std::vector<float> expected(static_cast<std::size_t>(frames), 0.0f);
    for (int64_t i = start; i < frames; ++i) {
        const int64_t j = i - start;
        expected[static_cast<std::size_t>(i)] =
            static_cast<float>(c.from + (c.to - c.from) * static_cast<double>(std::min(j, n)) / static_cast<double>(n));
    }
    EXPECT_TRUE(golden::same_bits(expected, outlet(s, 0)));
}

INSTANTIATE_TEST_SUITE_P(Cases, RenderLine,
                         testing::Values(Line{44100, 64, 0, 0, 1, 10},           // from the start
                                         Line{44100, 64, 60, 300, 900, 25},      // N = llround(1102.5) = 1103
                                         Line{48000, 64, 5.3, 0.1, 0.7, 1},      // lands mid-vector
                                         Line{44100, 1, 2, 5, -5, 0},            // MS 0: one step
                                         Line{22050, 17, 100, 1e-3, 2e5, 333.3}  // odd vector, wide range
                                         ));

TEST(RenderSources, SignalsNumbersAndMessagesReachTheirInlets) {
    const fs::path dir = rt::fresh_dir("signals");
    std::vector<float> ramp(100);
    for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(i) * 0.01f + 0.5f;
    rt::write_mono(dir / "ramp.wav", ramp, 48000);
    // 48000 Hz, vector 48: one vector per millisecond.
    const char *score =
        "0 1 0.25\n"              // vector 0: inlet 1's number
        "2.5 0 sig~ 0.1\n"        // vector 2
        "3 0 7\n"                 // vector 3: stored, the signal still sounds
        "5 1 readsf~ ramp.wav\n"  // vector 5, 100 samples then zeros
        "10 0 disconnect\n"       // vector 10: back to the stored 7
        "12 1 disconnect\n"       // vector 12: back to 0.25
        "14 1 mark a 2 b\n"       // vector 14: three arguments
        "15 int 3\n"
        "15 1 bang\n";
    rt::Result r;
    const rt::Sound s = render_probe(dir, score, {"-r", "48000", "-b", "48", "-d", "0.016"}, &r);
    ASSERT_EQ(s.frames, 768);
    std::vector<float> left(768), right(768);
    for (int64_t i = 0; i < 768; ++i) {
        const int64_t v = i / 48;
        left[i] = v < 2 ? 0.0f : v < 10 ? static_cast<float>(0.1) : 7.0f;
        const int64_t j = i - 5 * 48;
        right[i] = v < 5    ? 0.25f
                   : v < 12 ? (j < 100 ? ramp[static_cast<std::size_t>(j)] : 0.0f)
                   : v < 14 ? 0.25f
                            : 3.0f;
    }
    EXPECT_TRUE(golden::same_bits(left, outlet(s, 0)));
    EXPECT_TRUE(golden::same_bits(right, outlet(s, 1)));
    // No int or bang method: a warning naming the line, the host's own word, and the render goes on.
    EXPECT_NE(r.err.find("score.txt:8: warning: probe~ has no method for int"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("score.txt:9: warning: probe~ has no method for bang"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("[host] probe~: no method for int"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("[host] probe~: no method for bang"), std::string::npos) << r.err;
}

}  // namespace
