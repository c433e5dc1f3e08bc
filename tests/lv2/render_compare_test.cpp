// Both plug-ins through the LV2 test host against render on equivalent
// scores, bit for bit, and the instrument's independence of host blocks.
#include <gtest/gtest.h>

#include <sstream>

#include "lv2_fixture.h"
#include "run.h"

namespace lv2test {
namespace {

// Plays one list of events twice, through an LV2 plug-in and through render, and requires the same
// bits from both. Each AtRate test states its scenario once as LV2 controls and events and once as
// Line entries, and the two must be kept in step by hand. render_score turns the entries into a
// score file, runs render on it and returns the samples. A peak check precedes the comparisons,
// since two silent recordings would also be equal. The HostBlocks test leaves render out and
// compares each plug-in with itself under different host block sizes.
struct Line {
    int64_t frame;  // a multiple of the vector
    std::string event;
};

// Renders the score of `lines` with 64-sample vectors for `frames` frames.
std::vector<float> render_score(const std::string &object, const std::vector<Line> &lines, double rate,
                                int64_t frames, const std::string &gain_db = "0", bool rate_independent = true) {
    std::ostringstream score;
    // Seventeen significant digits keep a double unchanged through text. Frame 12800 at 48000 Hz
    // becomes 12832 * 1000 / 48000, about 267.33 ms.
    score.precision(17);
    // Half a vector late, so that rounding cannot move a line to the vector before.
    for (const Line &l : lines) score << (static_cast<double>(l.frame) + 32.0) * 1000.0 / rate << " " << l.event << "\n";
    const auto dir = rt::fresh_dir("lv2-score");
    rt::write_text(dir / "score.txt", score.str());
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.17g", static_cast<double>(frames) / rate);
    // The 64 here is the vector that the frames of each Line are multiples of. The rate goes
    // through an int, so only whole rates reach render unchanged.
    std::vector<std::string> args = {object, "-s", "score.txt", "-o", "-", "-b", "64", "-r",
                                     std::to_string(static_cast<int>(rate)), "-d", seconds, "-g", gain_db};
    if (rate_independent) args.emplace_back("--rate-independent");
    const rt::Result r = rt::render(args, dir);
    // An ASSERT cannot be used in a function that returns a value, so after a failed run the
    // caller goes on with whatever samples arrived.
    EXPECT_EQ(r.status, 0) << r.err;
    // The captured output is raw floats; copying the bytes avoids reading a char buffer through a
    // float pointer.
    std::vector<float> out(r.out.size() / sizeof(float));
    std::memcpy(out.data(), r.out.data(), out.size() * sizeof(float));
    return out;
}

class AtRate : public testing::TestWithParam<double> {};

TEST_P(AtRate, PlinqEqualsRender) {
    const double rate = GetParam();
    const int64_t frames = 64 * 1500;
    Options o;
    o.uri = plinq_uri;
    o.rate = rate;
    o.frames = frames;
    o.controls = {{"count", 6.0f}, {"frequency", 700.0f}, {"gain", -12.5f}};
    // Only the change of clear to 1 has a bang in the score. The return to 0 at vector 701 has no
    // line there, but it lets the 1 at vector 1000 count as a new change.
    const std::vector<Event> events = {control(64 * 200, "count", 40.0f), control(64 * 300, "frequency", 1200.0f),
                                       control(64 * 400, "spacing", 0.5f), control(64 * 500, "spread", 0.3f),
                                       control(64 * 700, "clear", 1.0f),   control(64 * 701, "clear", 0.0f),
                                       control(64 * 900, "spacing", 0.9f), control(64 * 1000, "clear", 1.0f)};
    const Recording lv2 = run(o, events);
    ASSERT_EQ(lv2.error, "");
    ASSERT_EQ(lv2.channels, 2);
    // Spacing and spread are not among the controls above, so the score's 0.9 for each must equal
    // what the plug-in starts with.
    const std::vector<Line> score = {{0, "0 6"},          {0, "1 700"},       {0, "2 0.9"},     {0, "3 0.9"},
                                     {64 * 200, "0 40"},  {64 * 300, "1 1200"}, {64 * 400, "2 0.5"},
                                     {64 * 500, "3 0.3"}, {64 * 700, "bang"}, {64 * 900, "2 0.9"},
                                     {64 * 1000, "bang"}};
    const std::vector<float> expected = render_score("plinq~", score, rate, frames, "-12.5");
    ASSERT_GT(peak(expected), 0.0);
    EXPECT_TRUE(same_samples(lv2.samples, expected));
    // Created on one thread and run on another, as DAWs do: the instance's
    // own stream, so the same samples.
    o.threads = Threads::two;
    EXPECT_TRUE(same_samples(run(o, events).samples, expected));
    // The model's own form, by the rate_independent port.
    o.controls["rate_independent"] = 0.0f;
    const std::vector<float> own = render_score("plinq~", score, rate, frames, "-12.5", false);
    EXPECT_TRUE(same_samples(run(o, events).samples, own));
    // The two forms are required to differ only away from 44100 Hz, which shows that the port
    // really switches the arithmetic.
    if (rate != 44100.0) {
        EXPECT_FALSE(same_samples(own, expected));
    }
}

TEST_P(AtRate, ZurodorAtPolyphonyOneEqualsRender) {
    const double rate = GetParam();
    const int64_t frames = 64 * 1800;
    Options o;
    o.uri = zurodor_uri;
    o.rate = rate;
    o.frames = frames;
    o.controls = {{"polyphony", 1.0f}, {"hardness", 0.7f}, {"vibrato_gain", 0.3f}, {"bend_range", 12.0f},
                  {"gain", -3.0f}};
    const float a100 = 100.0f / 127.0f;
    const float depth = static_cast<float>(0.3f * 64.0 / 127.0);
    // The bend bytes 0x00, 0x60 give 0x60 * 128 = 0x3000 = 12288. That is 4096 above the centre,
    // half of the 12-semitone range, so up is 6 semitones.
    const double up = 12.0 * (0x3000 - 8192) / 8192.0;  // 14-bit bend 0x3000
    const std::vector<Event> events = {
        note_on(64 * 10, 60, 100),  note_off(64 * 200, 60),       note_on(64 * 300, 60, 100),  // repeated
        note_on(64 * 500, 67, 30, 5),                                                          // steals
        midi(64 * 600, {0xE0, 0x00, 0x60}),                                                    // bend up
        midi(64 * 700, {0xB0, 1, 64}),                                                         // mod wheel
        note_off(64 * 800, 60),  // not the note it plays
        midi(64 * 900, {0xB0, 64, 127}), note_off(64 * 950, 67), note_on(64 * 1000, 72, 127),
        note_off(64 * 1100, 72), midi(64 * 1200, {0xB0, 64, 0}),  // the pedal's note-off
        control(64 * 1300, "hardness", 0.2f), control(64 * 1300, "position", 0.6f), note_on(64 * 1300, 64, 90),
        midi(64 * 1500, {0xB0, 123, 0})};
    const Recording lv2 = run(o, events);
    ASSERT_EQ(lv2.error, "");
    ASSERT_EQ(lv2.channels, 2);
    // Frequency precedes amplitude because the amplitude is what strikes. The repeated note at
    // vector 300 has the same velocity, so its amplitude is one float step below 100/127 to count
    // as a change. The stealing note has no noteoff before it, the releases at 800, 950 and 1100
    // leave no line, and the bend stays in force for notes 72 and 64.
    const std::vector<Line> score = {
        {0, "0 0.7"}, {0, "1 0.3"}, {0, "3 5"}, {0, "4 0.3"},
        {64 * 10, "5 " + number(note_frequency(60))}, {64 * 10, "2 " + number(a100)},
        {64 * 200, "noteoff"},
        {64 * 300, "5 " + number(note_frequency(60))}, {64 * 300, "2 " + number(std::nextafter(a100, 0.0f))},
        {64 * 500, "5 " + number(note_frequency(67))}, {64 * 500, "2 " + number(30.0f / 127.0f)},
        {64 * 600, "5 " + number(note_frequency(67, up))},
        {64 * 700, "4 " + number(depth)},
        {64 * 1000, "5 " + number(note_frequency(72, up))}, {64 * 1000, "2 1"},
        {64 * 1200, "noteoff"},
        {64 * 1300, "0 0.2"}, {64 * 1300, "1 0.6"},
        {64 * 1300, "5 " + number(note_frequency(64, up))}, {64 * 1300, "2 " + number(90.0f / 127.0f)},
        {64 * 1500, "noteoff"}};
    const std::vector<float> expected = render_score("zurodor~", score, rate, frames, "-3");
    ASSERT_GT(peak(expected), 0.0);
    // The object renders one channel, and both channels of the plug-in must carry it.
    EXPECT_TRUE(same_samples(channel(lv2.samples, 2, 0), expected));
    EXPECT_TRUE(same_samples(channel(lv2.samples, 2, 1), expected));
}

INSTANTIATE_TEST_SUITE_P(Rates, AtRate, testing::Values(44100.0, 48000.0));

// With constant controls the host's blocks do not show in the output.
TEST(HostBlocks, DoNotChangeTheOutput) {
    const std::vector<std::vector<uint32_t>> blocks = {{64}, {1}, {37}, {256}, {1024}, {333, 1}, {4095, 6001}};
    // Frames such as 1001 = 15 * 64 + 41 fall inside a 64-sample vector, and two notes share that
    // frame, so event timing is tested off the vector grid as well.
    const std::vector<Event> melody = {note_on(0, 60, 80),     note_on(1001, 64, 70),  note_on(1001, 67, 60),
                                       note_off(5003, 60),     note_on(7777, 72, 100), midi(9000, {0xE0, 0x10, 0x50}),
                                       note_on(12345, 64, 70), midi(15000, {0xB0, 1, 90}), note_off(20000, 64)};
    for (const char *uri : {zurodor_uri, plinq_uri}) {
        Options o;
        o.uri = uri;
        o.frames = 30000;
        o.controls = {{"polyphony", 4.0f}, {"vibrato_gain", 0.2f}, {"gain", -3.0f}};
        // The plinq run replaces the whole control set and gets no events, so only its constant
        // controls shape the sound.
        if (std::string(uri) == plinq_uri) o.controls = {{"count", 30.0f}, {"gain", -20.0f}};
        std::vector<float> first;
        for (const auto &b : blocks) {
            o.blocks = b;
            const Recording r = run(o, std::string(uri) == zurodor_uri ? melody : std::vector<Event>{});
            ASSERT_EQ(r.error, "");
            // The run in blocks of 64 becomes the reference for the later ones, and must be
            // audible for their equality to mean anything.
            if (first.empty()) {
                first = r.samples;
                ASSERT_GT(peak(first), 0.0) << uri;
            } else {
                EXPECT_TRUE(same_samples(r.samples, first)) << uri << " in blocks of " << b[0];
            }
        }
    }
}

}  // namespace
}  // namespace lv2test
