// Both objects inside real Pd, headless: each score, played by a generated
// patch and recorded bit for bit, must equal `render --flush-denormals` of the
// same score; created with the flag -rate-independent, `render
// --rate-independent`.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sndfile.h>

#include "patch.h"
#include "pd_run.h"

namespace fs = std::filesystem;


namespace {

const fs::path work_root = fs::path(PD_TEST_WORK_DIR);

bool pd_available() { return fs::exists(PD_EXECUTABLE); }

bool built(const std::string &object) {
    return fs::exists(fs::path(PD_EXTERNAL_DIR) / (object + ".pd_linux")) &&
           fs::exists(fs::path(PLUGIN_DIR) / (object + ".so"));
}

std::string describe(const pdtest::Run &r) { return "exit " + std::to_string(r.status) + ", stderr:\n" + r.err; }

// A mono float file for readsf~: a decaying wave, a denormal, a loud stretch,
// and an end well inside the render so that the zeros after it show.
void write_drip(const fs::path &file) {
    std::vector<float> s(3000);
    for (size_t i = 0; i < s.size(); ++i)
        s[i] = static_cast<float>(std::sin(0.05 * static_cast<double>(i)) * std::exp(-0.001 * static_cast<double>(i)));
    s[10] = 1e-40f;
    for (size_t i = 1000; i < 1100; ++i) s[i] = 2000.0f;
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE *f = sf_open(file.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
    sf_writef_float(f, s.data(), static_cast<sf_count_t>(s.size()));
    sf_close(f);
}

// The first index at which two streams differ, or -1.
long first_difference(const std::vector<float> &a, const std::vector<float> &b) {
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        if (std::memcmp(&a[i], &b[i], sizeof(float)) != 0) return static_cast<long>(i);
    return a.size() == b.size() ? -1 : static_cast<long>(std::min(a.size(), b.size()));
}

struct Case {
    const char *score;
    const char *object;
    int outlets;
};

struct Param {
    Case c;
    double rate;
    bool rate_independent = false;
};

// Keeps test names readable where ctest lists them.
void PrintTo(const Param &p, std::ostream *os) {
    *os << p.c.score << " at " << p.rate << " Hz" << (p.rate_independent ? ", rate-independent" : "");
}

std::string param_name(const testing::TestParamInfo<Param> &info) {
    std::string s = info.param.c.score;
    for (char &ch : s)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return s + "_" + std::to_string(static_cast<int>(info.param.rate)) + (info.param.rate_independent ? "_ri" : "");
}

class ScoreInPd : public testing::TestWithParam<Param> {};

// Seconds, whole vectors at both rates, past the exact vector boundary at
// 640 ms that 44100 Hz has.
constexpr double seconds = 1.28;

TEST_P(ScoreInPd, EqualsTheReferenceRenderBitForBit) {
    const auto [c, rate, rate_independent] = GetParam();
    if (!pd_available()) GTEST_SKIP() << "Pd is not installed (" << PD_EXECUTABLE << ")";
    if (!built(c.object)) GTEST_SKIP() << c.object << " is not built";

    const fs::path dir = work_root / param_name(testing::TestParamInfo<Param>(GetParam(), 0));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const fs::path score = dir / c.score;
    fs::copy_file(fs::path(PD_SCORE_DIR) / c.score, score);
    write_drip(dir / "drip.wav");

    const auto frames = static_cast<int64_t>(std::llround(seconds * rate));
    pdtest::PatchOptions o;
    o.object = std::string(c.object) + (rate_independent ? " -rate-independent" : "");
    o.outlets = c.outlets;
    o.rate = rate;
    o.frames = frames;
    o.record_file = (dir / "pd.raw").string();
    o.patch_file = (dir / "case.pd").string();
    o.source_dir = dir.string();
    {
        std::ofstream patch(o.patch_file);
        patch << pdtest::make_patch(render::read_score(score, render::SoundFile::open), o);
    }

    const pdtest::Run pd = pdtest::run_pd(rate, {PD_EXTERNAL_DIR, PD_TEST_EXTERNAL_DIR}, {o.patch_file});
    EXPECT_EQ(pd.status, 0) << describe(pd);
    EXPECT_TRUE(pd.error_lines.empty()) << describe(pd);

    const fs::path reference = dir / "reference.raw";
    std::vector<std::string> command = {RENDER, (fs::path(PLUGIN_DIR) / (std::string(c.object) + ".so")).string(),
                                        "-s", score.string(), "-r", std::to_string(static_cast<long>(rate)), "-b", "64",
                                        "-d", std::to_string(seconds), "--flush-denormals", "-o", "-"};
    if (rate_independent) command.push_back("--rate-independent");
    const pdtest::Run ref = pdtest::run(command, reference);
    ASSERT_EQ(ref.status, 0) << describe(ref);

    const auto got = pdtest::read_floats(o.record_file);
    const auto want = pdtest::read_floats(reference);
    ASSERT_EQ(want.size(), static_cast<size_t>(frames * c.outlets));
    ASSERT_EQ(got.size(), want.size()) << "Pd recorded " << got.size() << " samples";
    const long at = first_difference(got, want);
    EXPECT_EQ(at, -1) << "first difference at frame " << at / c.outlets << ", outlet " << at % c.outlets << ": Pd "
                      << got[static_cast<size_t>(at)] << ", reference " << want[static_cast<size_t>(at)];
    // A score whose output is silence would compare equal for any timing.
    double peak = 0.0;
    for (float v : want) peak = std::max(peak, std::fabs(static_cast<double>(v)));
    EXPECT_GT(peak, 1e-3);
}

const Case cases[] = {
    {"plinq-controls.txt", "plinq~", 2},
    {"plinq-signals.txt", "plinq~", 2},
    {"zurodor-notes.txt", "zurodor~", 1},
    {"zurodor-signals.txt", "zurodor~", 1},
};

std::vector<Param> all_params() {
    std::vector<Param> v;
    for (const Case &c : cases) {
        for (double rate : {44100.0, 48000.0}) v.push_back({c, rate});
        v.push_back({c, 48000.0, true});
    }
    return v;
}

INSTANTIATE_TEST_SUITE_P(Scores, ScoreInPd, testing::ValuesIn(all_params()), param_name);

// A flag the adapter does not know is refused, and the object not created;
// the known one is taken.
TEST(FlagsInPd, AnUnknownFlagIsRefused) {
    if (!pd_available()) GTEST_SKIP() << "Pd is not installed (" << PD_EXECUTABLE << ")";
    if (!built("plinq~")) GTEST_SKIP() << "plinq~ is not built";
    const fs::path dir = work_root / "flags";
    fs::remove_all(dir);
    fs::create_directories(dir);
    const fs::path patch = dir / "flags.pd";
    std::ofstream(patch) << "#N canvas 0 0 300 200 10;\n"
                            "#X obj 10 10 plinq~ -rate-independent;\n"
                            "#X obj 10 40 plinq~ -rate-independence;\n"
                            "#X obj 10 70 loadbang;\n"
                            "#X msg 10 100 \\; pd quit;\n"
                            "#X connect 2 0 3 0;\n";
    const pdtest::Run pd = pdtest::run_pd(44100.0, {PD_EXTERNAL_DIR}, {patch});
    EXPECT_EQ(pd.status, 0) << describe(pd);
    ASSERT_EQ(pd.error_lines.size(), 2u) << describe(pd);  // the second box's, and no other
    EXPECT_NE(pd.err.find("plinq~: unknown flag -rate-independence"), std::string::npos) << describe(pd);
    EXPECT_NE(pd.error_lines[1].find("couldn't create"), std::string::npos) << describe(pd);
}

}  // namespace
