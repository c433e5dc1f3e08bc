// A third plug-in through the adapter: every kind of call reaches it with the
// inlet it came in by, in the order the patch sent it, and "dsp" sees which
// inlets have a signal.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "pd_run.h"

namespace fs = std::filesystem;

namespace {

// The probe's console lines, which Pd shows at its verbose level.
std::vector<std::string> probe_lines(const std::string &err) {
    std::vector<std::string> lines;
    std::istringstream in(err);
    for (std::string line; std::getline(in, line);)
        if (line.starts_with("verbose(4): probe: ")) lines.push_back(line.substr(12));
    return lines;
}

TEST(ThirdPlugin, GetsEveryCallWithItsInletInOrder) {
    if (!fs::exists(PD_EXECUTABLE)) GTEST_SKIP() << "Pd is not installed (" << PD_EXECUTABLE << ")";
    const fs::path dir = fs::path(PD_TEST_WORK_DIR) / "probe";
    fs::create_directories(dir);
    const fs::path patch = dir / "probe.pd";
    // Objects: 0 [probe~ 7], 1 [loadbang], 2 [t b b b b], 3 to 7 message
    // boxes, 8 [sig~ 2], 9 [del 10], 10 the connecting message, 11 [del 20],
    // 12 quit, 13 [test_rec~] of the outlet.
    std::ofstream(patch) << "#N canvas 0 0 400 300 10;\n"
                            "#X obj 10 200 probe~ 7;\n"
                            "#X obj 10 10 loadbang;\n"
                            "#X obj 10 30 t b b b b;\n"
                            "#X msg 10 60 2.75;\n"
                            "#X msg 60 60 -3.5;\n"
                            "#X msg 110 60 bang;\n"
                            "#X msg 160 60 tag 1 foo;\n"
                            "#X msg 260 60 int 5 \\, bang \\, \\; pd dsp 1;\n"
                            "#X obj 10 120 sig~ 2;\n"
                            "#X obj 100 120 del 10;\n"
                            "#X msg 100 140 -9 \\, \\; pd-probe.pd connect 8 0 0 1;\n"
                            "#X obj 200 120 del 20;\n"
                            "#X msg 200 140 \\; pd quit;\n"
                            "#X obj 10 250 test_rec~ " +
                                (dir / "probe.raw").string() + " 64 1;\n"
                            "#X connect 1 0 2 0;\n"
                            "#X connect 2 3 3 0;\n"
                            "#X connect 3 0 0 0;\n"
                            "#X connect 2 2 4 0;\n"
                            "#X connect 4 0 0 2;\n"
                            "#X connect 2 1 6 0;\n"
                            "#X connect 6 0 0 1;\n"
                            "#X connect 2 0 5 0;\n"
                            "#X connect 5 0 0 2;\n"
                            "#X connect 2 0 7 0;\n"
                            "#X connect 7 0 0 1;\n"
                            "#X connect 1 0 9 0;\n"
                            "#X connect 9 0 10 0;\n"
                            "#X connect 10 0 0 2;\n"
                            "#X connect 1 0 11 0;\n"
                            "#X connect 11 0 12 0;\n"
                            "#X connect 0 0 13 0;\n";
    const pdtest::Run r = pdtest::run_pd(44100.0, {PD_TEST_EXTERNAL_DIR}, {patch}, true);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.error_lines.empty()) << r.err;
    // A number at inlet 2 reaches the object before the message that follows
    // it at inlet 1, and the -9 before the chain is rebuilt.
    const std::vector<std::string> want{
        "probe: new 7 at 44100 Hz",
        "probe: int 2 at 0",
        "probe: int -3 at 2",
        "probe: tag 1 'foo'",
        "probe: bang at 2",
        "probe: int 5 at 1",
        "probe: bang at 1",
        "probe: dsp 0 0 0, out 1, n 64, sr 44100",
        "probe: int -9 at 2",
        "probe: dsp 0 1 0, out 1, n 64, sr 44100",
    };
    auto got = probe_lines(r.err);
    if (!got.empty() && got.back() == "probe: free") got.pop_back();  // Pd may free the patch on quit
    EXPECT_EQ(got, want) << r.err;
    // Its perform routine ran, and inlets without a signal carry zeros.
    const auto out = pdtest::read_floats(dir / "probe.raw");
    ASSERT_EQ(out.size(), 64u);
    for (float v : out) EXPECT_EQ(v, 0.5f);
}

}  // namespace

namespace {

// Deleted while audio runs: its destructor runs once, its blocks go back, and
// Pd goes on without it (the sanitizer build watches the memory).
TEST(ThirdPlugin, IsFreedWhileAudioRuns) {
    if (!fs::exists(PD_EXECUTABLE)) GTEST_SKIP() << "Pd is not installed (" << PD_EXECUTABLE << ")";
    const fs::path dir = fs::path(PD_TEST_WORK_DIR) / "probe-free";
    fs::create_directories(dir);
    const fs::path patch = dir / "free.pd";
    std::ofstream(patch) << "#N canvas 0 0 400 300 10;\n"
                            "#N canvas 0 0 300 200 sub 0;\n"
                            "#X obj 10 10 probe~;\n"
                            "#X obj 10 40 sig~ 1;\n"
                            "#X connect 1 0 0 2;\n"
                            "#X restore 10 10 pd sub;\n"
                            "#X obj 10 40 loadbang;\n"
                            "#X msg 10 70 \\; pd dsp 1;\n"
                            "#X obj 100 70 del 10;\n"
                            "#X msg 100 100 \\; pd-sub clear;\n"
                            "#X obj 200 70 del 20;\n"
                            "#X msg 200 100 \\; pd quit;\n"
                            "#X connect 1 0 2 0;\n"
                            "#X connect 1 0 3 0;\n"
                            "#X connect 3 0 4 0;\n"
                            "#X connect 1 0 5 0;\n"
                            "#X connect 5 0 6 0;\n";
    const pdtest::Run r = pdtest::run_pd(48000.0, {PD_TEST_EXTERNAL_DIR}, {patch}, true);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.error_lines.empty()) << r.err;
    const std::vector<std::string> want{"probe: new 0 at 48000 Hz", "probe: dsp 0 0 1, out 0, n 64, sr 48000",
                                        "probe: free"};
    EXPECT_EQ(probe_lines(r.err), want) << r.err;
}

}  // namespace
