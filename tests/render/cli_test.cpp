// render's command line: defaults, repeatability, raw output, --at events,
// other sound-file types, and every refusal leaving no file behind.
#include <gtest/gtest.h>

#include <sndfile.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "drops.h"
#include "golden.h"
#include "run.h"

namespace {

namespace fs = std::filesystem;

// The default model, as drops_render computes it with drops_init's control
// values, interleaved left/right for `frames` frames.
std::vector<float> default_model(int64_t frames, float rate = 44100.0f, int vector = 64) {
    // One model runs through the whole loop, so whatever it keeps between vectors carries over
    // from call to call; a new one inside the loop would start the sound again at each vector.
    DropModel m{};
    drops_init(m, rate);
    std::vector<float> out, l(vector), r(vector);
    // Steps in whole vectors even when `frames` is no multiple of them, so the model is always
    // asked for `vector` frames. With `frames` 0 the loop never runs and the result is empty.
    for (int64_t done = 0; done < frames; done += vector) {
        drops_render(m, 4, 500.0f, 0.9f, 0.9f, l.data(), r.data(), vector);
        // The second condition cuts the last vector short: for 11025 frames at 64, 172 vectors
        // give 11008 frames and the 173rd is rendered whole but gives just 17.
        for (int64_t i = 0; i < vector && done + i < frames; ++i) {
            out.push_back(l[i]);
            out.push_back(r[i]);
        }
    }
    return out;
}

// With neither -o nor -d given, the file takes its name from the object and lasts 5 s. The
// reference is computed in the test itself by `default_model`, so the plug-in run through the
// command line must agree with a direct call of the model.
TEST(RenderCli, NoScorePlaysTheDefaultModelForFiveSeconds) {
    const fs::path dir = rt::fresh_dir("default");
    const rt::Result r = rt::render({"plinq~"}, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    // The sound goes to the file, so standard output stays empty; the peak lines looked for below
    // are on standard error.
    EXPECT_TRUE(r.out.empty());
    const rt::Sound s = rt::read_sound(dir / "plinq~.wav");
    EXPECT_EQ(s.channels, 2);
    EXPECT_EQ(s.rate, 44100);
    EXPECT_EQ(s.frames, 5 * 44100);
    EXPECT_TRUE(golden::same_bits(default_model(s.frames), s.samples));
    // Silent until the first drop, then sounding.
    EXPECT_EQ(s.samples[0], 0.0f);
    // The comparison with the model would also pass if both were silent throughout; this rules
    // that out.
    EXPECT_TRUE(std::any_of(s.samples.begin(), s.samples.end(), [](float x) { return x != 0.0f; }));
    EXPECT_NE(r.err.find("outlet 1 peak"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("outlet 2 peak"), std::string::npos) << r.err;
}

// In a later second too: no type carries the time of writing.
TEST(RenderCli, SameCommandGivesTheSameFileBitForBit) {
    const fs::path dir = rt::fresh_dir("twice");
    // Times are in milliseconds. The events cover plain numbers to inlets 0 and 1, a message
    // without an inlet, and a signal ramp on inlet 3 from 0.1 to 0.8 over 200 ms.
    rt::write_text(dir / "s.txt", "0 0 60\n100 1 800\n300 bang\n400 3 line~ 0.1 0.8 200\n");
    const std::vector<std::string> types = {"wav", "rf64", "aiff", "caf", "w64", "flac"};
    // The first files of all the types are written before the wait, so a single wait serves all
    // six.
    for (const std::string &t : types) ASSERT_EQ(rt::render({"plinq~", "-s", "s.txt", "-o", "a." + t}, dir).status, 0);
    // More than a second, so that a time stored in whole seconds must differ: if the last first
    // file ends at 10.95 s, no second file starts before 12.05 s.
    const auto second = std::chrono::system_clock::now() + std::chrono::milliseconds(1100);
    std::this_thread::sleep_until(second);
    for (const std::string &t : types) {
        SCOPED_TRACE(t);
        ASSERT_EQ(rt::render({"plinq~", "-s", "s.txt", "-o", "b." + t}, dir).status, 0);
        const std::string a = rt::read_bytes(dir / ("a." + t));
        // Two files with next to nothing in them would also be equal, so the size is checked
        // first.
        EXPECT_GT(a.size(), 1000u);
        EXPECT_TRUE(a == rt::read_bytes(dir / ("b." + t)));  // bytes: no diff print
    }
    // The two containers differ in their bytes, so the decoded samples are compared here instead.
    EXPECT_EQ(rt::read_sound(dir / "a.rf64").samples, rt::read_sound(dir / "a.wav").samples);
}

// The hint after a peak past full scale names a gain that -g takes, and that gain does what it says.
TEST(RenderCli, PeakHintNamesAGainThatGTakes) {
    const fs::path dir = rt::fresh_dir("peak-hint");
    // A level of 4 is 12.04 dB over full scale. The hint rounds away from zero: -12.1 dB gives
    // about 0.993, where -12.0 would still give 1.005. A level of 3e38 is 769.54 dB over, so the
    // lowest gain of -200 leaves +569.54.
    const struct {
        const char *level, *hint, *gain;
        // True when the hinted gain is enough, so that the second render no longer warns of its
        // peak.
        bool full_scale_after;
    } cases[] = {
        {"4", "render: the peak exceeds full scale; -g -12.1 brings it to 0 dBFS", "-12.1", true},
        {"3e38", "render: the peak exceeds full scale; -g -200, the lowest gain, brings it to +569.54 dBFS", "-200", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.level);
        const rt::Result r = rt::render({PROBE_PLUGIN, "-d", "0.01", "--at", "0", std::string("0 sig~ ") + c.level}, dir);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err_lines().back(), c.hint);
        // The same render again with the hinted gain as the one change, so a missing warning can
        // come from nothing but -g.
        const rt::Result again =
            rt::render({PROBE_PLUGIN, "-d", "0.01", "--at", "0", std::string("0 sig~ ") + c.level, "-g", c.gain}, dir);
        ASSERT_EQ(again.status, 0) << again.err;
        // Both sides are truth values: the warning must be absent in the first case and still
        // present in the second, where even the lowest gain falls short.
        EXPECT_EQ(again.err.find("exceeds full scale") == std::string::npos, c.full_scale_after) << again.err;
    }
}

TEST(RenderCli, RateVectorDurationAndGain) {
    const fs::path dir = rt::fresh_dir("options");
    // A rate of 48000 Hz for 0.5 s makes 24000 frames, which is 750 whole vectors of 32.
    const rt::Result r = rt::render({"plinq~", "-r", "48000", "-b", "32", "-d", "0.5", "-g", "-6", "-o", "g.wav"}, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    const rt::Sound s = rt::read_sound(dir / "g.wav");
    EXPECT_EQ(s.rate, 48000);
    EXPECT_EQ(s.frames, 24000);
    // Rate and vector length must be those of the command line, as the samples are compared bit
    // for bit.
    std::vector<float> expected = default_model(24000, 48000.0f, 32);
    const double gain = std::pow(10.0, -6.0 / 20.0);
    // The product is taken in double and rounded once. A gain first rounded to float, or a product
    // taken in float, could differ in the last bit and fail the comparison.
    for (float &x : expected) x = static_cast<float>(x * gain);
    EXPECT_TRUE(golden::same_bits(expected, s.samples));
}

TEST(RenderCli, DashWritesRawInterleavedFloatToStandardOutputOnly) {
    const fs::path dir = rt::fresh_dir("raw");
    // The bang at time 0 makes the object print a console line, which shows that such lines stay
    // out of the sound on standard output.
    const rt::Result r = rt::render({"plinq~", "-d", "0.25", "-o", "-", "--at", "0", "bang"}, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    // 0.25 s at 44100 Hz. This model gets no bang, so the one sent at time 0 must leave the
    // samples as they are.
    const std::vector<float> expected = default_model(11025);
    // 11025 frames of two 4-byte floats are 88200 bytes. It has to stop the test on a mismatch,
    // since the copy below takes its length from the output and its room from `expected`.
    ASSERT_EQ(r.out.size(), expected.size() * sizeof(float));
    std::vector<float> got(expected.size());
    // Copied rather than read through a float pointer, as the bytes of a string need not be
    // aligned for floats.
    std::memcpy(got.data(), r.out.data(), r.out.size());
    EXPECT_TRUE(golden::same_bits(expected, got));
    EXPECT_NE(r.err.find("[plinq~] plinq: zeroing delay lines"), std::string::npos) << r.err;
    // Not even a file named `-` may be left.
    EXPECT_TRUE(rt::listing(dir).empty());
}

// --at events count as lines after the score's last line.
TEST(RenderCli, AtEventsFollowTheScore) {
    const fs::path dir = rt::fresh_dir("at");
    rt::write_text(dir / "one.txt", "0 1 700\n");
    rt::write_text(dir / "both.txt", "0 1 700\n0 1 900\n");
    // The same two numbers in the other order. At one time on one inlet the later event decides,
    // so this score ends up at 700 where both.txt ends up at 900.
    rt::write_text(dir / "swapped.txt", "0 1 900\n0 1 700\n");
    const std::vector<std::string> common = {"plinq~", "-d", "0.5", "-o"};
    // Returns the bytes of the finished file. The status is checked with EXPECT because an ASSERT
    // returns without a value, which does not compile in a function that returns one.
    auto run = [&](const std::string &out, std::vector<std::string> more) {
        std::vector<std::string> args = common;
        args.push_back(out);
        args.insert(args.end(), more.begin(), more.end());
        const rt::Result r = rt::render(args, dir);
        EXPECT_EQ(r.status, 0) << r.err;
        return rt::read_bytes(dir / out);
    };
    const std::string at = run("at.wav", {"-s", "one.txt", "--at", "0", "1 900"});
    EXPECT_TRUE(at == run("both.wav", {"-s", "both.txt"}));
    // Shows that the order can be heard at all; without it the equality above would hold even if
    // the --at event came first.
    EXPECT_FALSE(at == run("swapped.wav", {"-s", "swapped.txt"}));
    // Several --at events keep the order of the command line, and need no score.
    EXPECT_TRUE(at == run("only.wav", {"--at", "0", "1 700", "--at", "0", "1 900"}));
}

// A message box holds 32-bit floats: a number reaches the object rounded to
// one, so 2.99999999999 counts 3 drop sources, not 2.
TEST(RenderCli, NumbersArriveAs32BitFloats) {
    const fs::path dir = rt::fresh_dir("floats");
    auto run = [&](const char *event, const char *out) {
        const rt::Result r = rt::render({"plinq~", "-d", "0.3", "-o", out, "--at", "0", event}, dir);
        EXPECT_EQ(r.status, 0) << r.err;
        return rt::read_bytes(dir / out);
    };
    // Near 3 the 32-bit floats lie about 2.4e-7 apart, so a number 1e-11 below 3 rounds to 3
    // itself.
    const std::string nearly = run("0 2.99999999999", "nearly.wav");
    EXPECT_TRUE(nearly == run("0 3", "three.wav"));
    // Two sources must sound different from three, or the equality above would prove nothing.
    EXPECT_FALSE(nearly == run("0 2", "two.wav"));
}

TEST(RenderCli, OtherSoundFileTypesByExtension) {
    const fs::path dir = rt::fresh_dir("types");
    // 0.1 s at 44100 Hz, the same reference for the four float types.
    const std::vector<float> expected = default_model(4410);
    for (const char *name : {"x.aiff", "x.au", "x.caf", "x.w64"}) {
        SCOPED_TRACE(name);
        const rt::Result r = rt::render({"plinq~", "-d", "0.1", "-o", name}, dir);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find("32-bit float"), std::string::npos) << r.err;
        EXPECT_TRUE(golden::same_bits(expected, rt::read_sound(dir / name).samples));
    }
    // A type without float samples keeps its best integer format and clips.
    const rt::Result r = rt::render({"plinq~", "-d", "0.1", "-o", "x.flac"}, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    const rt::Sound flac = rt::read_sound(dir / "x.flac");
    // Integer samples are rounded, so the length and the upper bound are checked here, not the
    // bits.
    EXPECT_EQ(flac.frames, 4410);
    EXPECT_LE(*std::max_element(flac.samples.begin(), flac.samples.end()), 1.0f);
}

// Renders of a few frames or none, which some types' writers lay out in ways
// of their own: every file reads back with exactly the frames rendered.
TEST(RenderCli, ShortRendersReadBackFrameForFrame) {
    const fs::path dir = rt::fresh_dir("short");
    for (const char *duration : {"0", "0.003"}) {  // 0 and 3 frames at 1000 Hz
        // 0.003 s at 1000 Hz is 3 frames. The reference then renders one vector of 64 and keeps
        // three frames of it, or renders nothing for 0.
        const int64_t frames = std::string(duration) == "0" ? 0 : 3;
        const std::vector<float> expected = default_model(frames, 1000.0f);
        for (const char *name : {"x.wav", "x.aiff", "x.caf", "x.flac"}) {
            SCOPED_TRACE(std::string(name) + " -d " + duration);
            const rt::Result r = rt::render({"plinq~", "-r", "1000", "-d", duration, "-o", name}, dir);
            ASSERT_EQ(r.status, 0) << r.err;
            // Read to the end rather than trust the header's count.
            SF_INFO info{};
            SNDFILE *f = sf_open((dir / name).c_str(), SFM_READ, &info);
            // Without an open file there is no handle to ask, so a null one is passed to get the
            // error of the failed open.
            ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
            EXPECT_EQ(info.channels, 2);
            std::vector<float> got, buf(64 * 2);
            // `n` counts frames while the buffer holds samples, hence `n * 2` for two channels.
            // The loop ends at the first read that returns nothing, so an empty file runs it zero
            // times.
            for (sf_count_t n; (n = sf_readf_float(f, buf.data(), 64)) > 0;)
                got.insert(got.end(), buf.begin(), buf.begin() + n * 2);
            sf_close(f);
            // Counted in samples: 0 or 6. Checked apart from the bits so that a failure shows both
            // lengths.
            EXPECT_EQ(got.size(), expected.size());
            EXPECT_TRUE(golden::same_bits(expected, got));
        }
    }
}

// One command line that must be refused. `name` becomes part of both the test's name and its
// folder, so it has to be unique and hold just letters, digits and underscores.
struct Refusal {
    const char *name;
    std::vector<std::string> args;
    // A score that is not null also adds `-s score.txt` to the arguments.
    const char *score;      // written to score.txt when not null
    const char *says;       // what the one line on standard error starts with or holds
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// `Refusal`; without it a failing case is shown as raw bytes.
void PrintTo(const Refusal &r, std::ostream *os) { *os << r.name; }

class RenderRefuses : public testing::TestWithParam<Refusal> {};

// Builds a valid command line, spoils it with the case's own arguments or score, and checks that
// nothing but one line on standard error comes out.
TEST_P(RenderRefuses, WithOneLineExit2AndNoFile) {
    const Refusal &c = GetParam();
    const fs::path dir = rt::fresh_dir(std::string("refuse-") + c.name);
    {
        // A two-channel file, for the mono check.
        SF_INFO info{};
        info.channels = 2;
        info.samplerate = 44100;
        info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
        SNDFILE *f = sf_open((dir / "stereo.wav").c_str(), SFM_WRITE, &info);
        ASSERT_NE(f, nullptr);
        const float frame[2] = {0.5f, 0.5f};
        // The count is in frames: one frame takes both floats.
        sf_writef_float(f, frame, 1);
        // Closing completes the file before render is started on it.
        sf_close(f);
    }
    if (c.score) rt::write_text(dir / "score.txt", c.score);
    // Taken after the test's own files are written, so that any difference at the end, a leftover
    // temporary included, comes from render.
    const std::vector<std::string> before = rt::listing(dir);
    std::vector<std::string> args = {"plinq~", "-o", "out.wav", "-d", "0.2"};
    // The case's arguments come last, and a repeated option takes its later value: `-o out.xyz`
    // here replaces `-o out.wav`, and `-d nan` replaces `-d 0.2`.
    args.insert(args.end(), c.args.begin(), c.args.end());
    if (c.score) args.insert(args.end(), {"-s", "score.txt"});
    const rt::Result r = rt::render(args, dir);
    EXPECT_EQ(r.status, 2);
    const std::vector<std::string> lines = r.err_lines();
    // Stops the test unless there is exactly one line, as the next check reads `lines[0]`.
    ASSERT_EQ(lines.size(), 1u) << r.err;
    EXPECT_NE(lines[0].find(c.says), std::string::npos) << lines[0];
    EXPECT_TRUE(r.out.empty());
    EXPECT_EQ(rt::listing(dir), before);
}

const Refusal kRefusals[] = {
    {"unknown_option", {"--bogus"}, nullptr, "render: "},
    {"rate_zero", {"-r", "0"}, nullptr, "render: -r"},
    {"rate_negative", {"-r", "-44100"}, nullptr, "render: -r"},
    {"rate_nan", {"-r", "nan"}, nullptr, "render: -r"},
    {"rate_inf", {"-r", "inf"}, nullptr, "render: -r"},
    {"rate_fraction", {"-r", "44100.5"}, nullptr, "render: -r"},
    {"vector_zero", {"-b", "0"}, nullptr, "render: -b"},
    {"vector_absurd", {"-b", "1000000"}, nullptr, "render: -b"},
    {"vector_text", {"-b", "abc"}, nullptr, "render: -b abc: not a whole number"},
    {"vector_fraction", {"-b", "1.5"}, nullptr, "render: -b 1.5: not a whole number"},
    {"rate_text", {"--rate", "44.1k"}, nullptr, "render: -r 44.1k: not a number"},
    {"gain_text", {"-g", "loud"}, nullptr, "render: -g loud: not a number"},
    {"duration_negative", {"-d", "-1"}, nullptr, "render: -d"},
    {"duration_nan", {"-d", "nan"}, nullptr, "render: -d"},
    {"duration_absurd", {"-d", "1e9"}, nullptr, "render: a render of 1000000000 s would exceed"},
    {"gain_inf", {"-g", "inf"}, nullptr, "render: -g"},
    {"no_score_file", {"-s", "missing.txt"}, nullptr, "missing.txt: cannot read the score"},
    {"bad_time", {}, "# a comment\n\n0 1 800;\nsoon 800\n", "score.txt:4: time 'soon'"},
    {"negative_time", {}, "-5 800\n", "score.txt:1: time"},
    {"infinite_time", {}, "1e999 800\n", "score.txt:1: time"},
    {"missing_event", {}, "10\n", "score.txt:1: an event is missing"},
    {"bad_inlet", {}, "0 1.5 800\n", "score.txt:1: inlet '1.5'"},
    {"unknown_inlet", {}, "0 4 800\n", "score.txt:1: inlet 4 does not exist"},
    {"unknown_message", {}, "0 frob 1\n", "score.txt:1: plinq~ has no message 'frob'"},
    {"host_only_method", {}, "0 dsp\n", "score.txt:1: plinq~ has no message 'dsp'"},
    {"malformed_number", {}, "0 1 8.0.0\n", "score.txt:1: '8.0.0' is not a finite number"},
    {"hex_number", {}, "0 0x10\n", "score.txt:1: '0x10'"},
    {"number_out_of_float", {}, "0 1 1e39\n", "score.txt:1: '1e39'"},
    {"number_underflows", {}, "0 1 1e-400\n", "score.txt:1: '1e-400' underflows: it is too small for a double"},
    {"number_beyond_double", {}, "0 1 -1e400\n", "score.txt:1: '-1e400' is beyond the range of a double"},
    {"message_arg_underflows", {}, "0 frob 1e-400\n", "score.txt:1: '1e-400' underflows"},
    {"line_end_underflows", {}, "0 1 line~ 0 1e-999 5\n", "score.txt:1: line~ end '1e-999' underflows"},
    {"rate_hex", {"-r", "0x10"}, nullptr, "render: -r 0x10: not a decimal number"},
    {"gain_hex", {"-g", "-0x1p3"}, nullptr, "render: -g -0x1p3: not a decimal number"},
    {"vector_hex", {"-b", "0x10"}, nullptr, "render: -b 0x10: not a decimal whole number"},
    {"vector_huge", {"-b", "99999999999999999999"}, nullptr, "render: -b 99999999999999999999: the vector length"},
    {"vector_octal_beyond", {"-b", "0200000"}, nullptr, "render: -b 0200000: the vector length"},
    {"number_with_argument", {}, "0 1 800 900\n", "score.txt:1: a number takes no arguments"},
    {"int_fraction", {}, "0 int 2.5\n", "score.txt:1: int '2.5'"},
    {"int_too_big", {}, "0 int 3000000000\n", "score.txt:1: int '3000000000'"},
    {"int_no_value", {}, "0 int\n", "score.txt:1: 'int' takes 1 argument"},
    {"bang_argument", {}, "0 bang 1\n", "score.txt:1: 'bang' takes 0 arguments"},
    {"sig_no_value", {}, "0 1 sig~\n", "score.txt:1: 'sig~' takes 1 argument"},
    {"sig_text_value", {}, "0 1 sig~ loud\n", "score.txt:1: sig~ value 'loud'"},
    {"line_two_args", {}, "0 1 line~ 0 1\n", "score.txt:1: 'line~' takes 3 arguments"},
    {"line_negative_time", {}, "0 1 line~ 0 1 -5\n", "score.txt:1: line~ time '-5' is negative"},
    {"line_too_long", {}, "0 1 line~ 0 1 1e300\n", "score.txt:1: line~ time is too long"},
    {"readsf_missing", {}, "0 readsf~ nothere.wav\n", "score.txt:1: readsf~: cannot read"},
    {"readsf_stereo", {}, "0 1 readsf~ stereo.wav\n", "score.txt:1: readsf~: 'stereo.wav' has 2 channels"},
    {"disconnect_argument", {}, "0 1 disconnect now\n", "score.txt:1: 'disconnect' takes 0 arguments"},
    {"at_bad_time", {"--at", "x", "800"}, nullptr, "--at 1: time 'x'"},
    {"at_second_bad", {"--at", "0", "1 800", "--at", "5", "9 800"}, nullptr, "--at 2: inlet 9"},
    {"output_folder_missing", {"-o", "no/such/folder/x.wav"}, nullptr, "no/such/folder/x.wav: cannot write"},
    {"output_unknown_type", {"-o", "out.xyz"}, nullptr, "out.xyz: no sound-file type"},
    {"output_is_folder", {"-o", "."}, nullptr, ".: is a folder"},
    {"output_rate_beyond_type", {"-r", "384000", "-o", "out.ogg"}, nullptr,
     "out.ogg: cannot write Vorbis OGG (OGG Container format) at 384000 Hz, 2 channel(s): "},
};

// Names the tests after the cases instead of by index, so a failing or filtered test can be told
// from its name. GoogleTest refuses duplicate names.
INSTANTIATE_TEST_SUITE_P(Cases, RenderRefuses, testing::ValuesIn(kRefusals),
                         [](const testing::TestParamInfo<Refusal> &i) { return std::string(i.param.name); });

// A terminal shows no sound: as standard output for -o -, or by a name that
// leads to one, it is refused with one line before anything reaches it.
TEST(RenderRefusesATerminal, WithOneLineExit2AndNothingWritten) {
    const struct {
        const char *link;  // "" for standard output
        std::vector<std::string> args;
        const char *says;
    } cases[] = {
        {"", {"-o", "-"}, "-: standard output is a terminal; pipe it to a program that reads raw float32"},
        {"tty.wav", {"-o", "tty.wav"}, "tty.wav: is a terminal; give a file name"},
        {"tty.raw", {"-o", "tty.raw"}, "tty.raw: is a terminal; give a file name"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args.back());
        const fs::path dir = rt::fresh_dir("terminal");
        std::vector<std::string> args = {"plinq~", "-d", "0.2"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        // Empty when no pseudo-terminal could be had; `errno` is read at once, before another call
        // can change it.
        const std::optional<rt::Result> r = rt::render_on_terminal(args, dir, c.link);
        // Skipping returns from the test, so the remaining cases are not tried either.
        if (!r) GTEST_SKIP() << "no pseudo-terminal here: " << std::strerror(errno);
        EXPECT_EQ(r->status, 2);
        EXPECT_EQ(r->out.size(), 0u);
        const std::vector<std::string> lines = r->err_lines();
        ASSERT_EQ(lines.size(), 1u) << r->err;
        // Searching backwards from position 0 can match only at the start, so this tests for a
        // prefix.
        EXPECT_EQ(lines[0].rfind(c.says, 0), 0u) << lines[0];
        // A link made for the case is the one entry that may be there; with standard output as the
        // terminal the folder stays empty.
        EXPECT_EQ(rt::listing(dir).size(), *c.link ? 1u : 0u);
    }
}

// Without -d the latest event sets the length: one too late for any render
// is named where it stands.
TEST(RenderCli, AnEventTooLateForAnyRenderIsNamed) {
    const fs::path dir = rt::fresh_dir("late");
    // The latest event stands in the middle, so render must name the line of the largest time, not
    // the last line of the score.
    rt::write_text(dir / "score.txt", "0 1 800\n1e12 bang\n5 bang\n");
    // In the second case the rate makes an ordinary time too late: 200 s at 16777216 Hz is
    // 3355443200 frames, against 8820000 at 44100 Hz.
    for (const auto &[args, says] : std::vector<std::pair<std::vector<std::string>, std::string>>{
             {{"-s", "score.txt"}, "score.txt:2: an event at 1000000000000 ms would make the render"},
             {{"-r", "16777216", "--at", "200000", "bang"}, "--at 1: an event at 200000 ms"}}) {
        std::vector<std::string> all = {"plinq~", "-o", "out.wav"};
        all.insert(all.end(), args.begin(), args.end());
        const rt::Result r = rt::render(all, dir);
        EXPECT_EQ(r.status, 2);
        ASSERT_EQ(r.err_lines().size(), 1u) << r.err;
        // The whole of standard error must begin with the place of the event, so nothing may be
        // printed ahead of it.
        EXPECT_EQ(r.err.rfind(says, 0), 0u) << r.err;
    }
    // Checked once after both refusals: the score is still the folder's sole entry.
    EXPECT_EQ(rt::listing(dir), std::vector<std::string>{"score.txt"});
}

// HTK keeps a rate as a period of whole 100 ns: 16000 Hz is one, 44100 Hz
// would read back as 44247 Hz and is refused before rendering.
TEST(RenderCli, HtkTakesOnlyTheRatesItsPeriodHolds) {
    const fs::path dir = rt::fresh_dir("htk");
    // The default 44100 Hz would need a period of 226.76 units. Cut to 226 it reads back as 44247
    // Hz, while 16000 Hz is exactly 625 units.
    const rt::Result bad = rt::render({"zurodor~", "-d", "0.1", "-o", "x.htk"}, dir);
    EXPECT_EQ(bad.status, 2);
    ASSERT_FALSE(bad.err_lines().empty());
    // Looks at the last line alone, so console lines of the object may come before the refusal.
    EXPECT_EQ(bad.err_lines().back().rfind("x.htk: an HTK file holds only rates", 0), 0u) << bad.err;
    EXPECT_TRUE(rt::listing(dir).empty());
    const rt::Result good = rt::render({"zurodor~", "-d", "0.1", "-r", "16000", "-o", "x.htk"}, dir);
    ASSERT_EQ(good.status, 0) << good.err;
    const rt::Sound s = rt::read_sound(dir / "x.htk");
    EXPECT_EQ(s.rate, 16000);
    EXPECT_EQ(s.frames, 1600);
}

TEST(RenderCli, UnknownObjectNameOrPathIsRefused) {
    const fs::path dir = rt::fresh_dir("objects");
    for (const char *object : {"nonesuch~", "./nonesuch~.so", "/no/where/x.so"}) {
        const rt::Result r = rt::render({object, "-o", "out.wav"}, dir);
        EXPECT_EQ(r.status, 2) << object;
        EXPECT_EQ(r.err_lines().size(), 1u) << r.err;
        // The first letter tells the bare name from the two paths: a bare name must be repeated in
        // the message, a path must be called a missing plug-in file.
        EXPECT_NE(r.err.find(object[0] == 'n' ? object : "no such plug-in file"), std::string::npos) << r.err;
    }
    EXPECT_TRUE(rt::listing(dir).empty());
}

TEST(RenderCli, EventsPastTheEndAreIgnoredWithOneWarning) {
    const fs::path dir = rt::fresh_dir("past");
    // Both events lie past the 500 ms that -d allows; the one warning counts the two and points at
    // the first.
    rt::write_text(dir / "s.txt", "600 bang\n700 bang\n");
    const rt::Result r = rt::render({"plinq~", "-d", "0.5", "-s", "s.txt", "-o", "o.wav"}, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("s.txt:1: warning: 2 event(s)"), std::string::npos) << r.err;
    // A bang that reaches the object prints this word, so its absence shows that neither event was
    // delivered.
    EXPECT_EQ(r.err.find("zeroing"), std::string::npos) << r.err;
    // 0.5 s at 44100 Hz, equal to a render without events.
    EXPECT_TRUE(golden::same_bits(default_model(22050), rt::read_sound(dir / "o.wav").samples));
}

}  // namespace
