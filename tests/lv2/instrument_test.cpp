// What a player hears from the instrument and the generator: strikes, chords,
// stolen voices, threads, and whatever a host may send.
#include <gtest/gtest.h>
#include <dlfcn.h>
#include <lv2/core/lv2.h>
#include <lv2/urid/urid.h>

#include <complex>
#include <cstdlib>
#include <filesystem>
#include <limits>

#include "lv2_fixture.h"
#include "run.h"

namespace lv2test {
namespace {

namespace fs = std::filesystem;

// Renders one plug-in at 44100 Hz in the default blocks of 64 frames, with no pre-roll. Ports left
// out of `controls` keep their defaults.
Recording play(const std::string &uri, std::map<std::string, float> controls, std::vector<Event> events,
               int64_t frames, Threads threads = Threads::one) {
    Options o;
    o.uri = uri;
    o.frames = frames;
    o.controls = std::move(controls);
    o.threads = threads;
    Recording r = run(o, events);
    // A failed run marks the test as failed but still returns the recording, so callers go on to
    // compare whatever it holds.
    EXPECT_EQ(r.error, "");
    return r;
}

// Power of the left channel at `hz` over [from, from + n), by correlation.
double power_at(const Recording &r, double hz, size_t from, size_t n, double rate = 44100.0) {
    // Correlates the channel with a complex tone at `hz`. The phase of the partial does not
    // matter, because only the squared magnitude is kept. With n = 4096 at 44100 Hz, pitches
    // closer than about 11 Hz blur together.
    const std::vector<float> left = channel(r.samples, r.channels, 0);
    std::complex<double> acc = 0.0;
    for (size_t i = from; i < from + n && i < left.size(); ++i)
        acc += static_cast<double>(left[i]) * std::polar(1.0, -2.0 * M_PI * hz * static_cast<double>(i) / rate);
    // Dividing by n * n makes the result independent of the window length: a steady sine of
    // amplitude 1 at `hz` gives about 0.25.
    return std::norm(acc) / static_cast<double>(n * n);
}

// A host's feature array may hold a feature without a URI: it is passed
// over, and the features around it still count.
TEST(Instrument, AFeatureWithoutAUriIsPassedOver) {
    // Every URI maps to 7. Any nonzero number would do, since 0 is how a URID map reports failure.
    LV2_URID_Map map{nullptr, [](LV2_URID_Map_Handle, const char *) -> LV2_URID { return 7; }};
    const LV2_Feature nameless{nullptr, nullptr}, mapping{LV2_URID__map, &map};
    // The nameless feature comes first, so a plug-in has to step over it to reach the map. The
    // null pointer ends the array, as LV2 requires.
    const LV2_Feature *const features[] = {&nameless, &mapping, nullptr};
    for (const char *bundle : {"plinq", "zurodor"}) {
        SCOPED_TRACE(bundle);
        const std::string dir = std::string(LV2_BUNDLE_DIR) + "/" + bundle + ".lv2/";
        // The library is opened directly, because this test must hand `instantiate` its own
        // feature array. RTLD_LOCAL keeps the `lv2_descriptor` symbols of the two bundles apart.
        void *so = dlopen((dir + bundle + ".so").c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(so, nullptr) << dlerror();
        const auto entry = reinterpret_cast<LV2_Descriptor_Function>(dlsym(so, "lv2_descriptor"));
        ASSERT_NE(entry, nullptr);
        const LV2_Descriptor *d = entry(0);
        ASSERT_NE(d, nullptr);
        LV2_Handle h = d->instantiate(d, 44100.0, dir.c_str(), features);
        EXPECT_NE(h, nullptr);
        // Cleanup has to come before dlclose, because its code lives in the library being
        // unloaded.
        if (h) d->cleanup(h);
        dlclose(so);
    }
}

// lv2play writes as render does: a link planted where a fixed temporary
// name would be is left alone, and two runs to one file do not mix.
TEST(Instrument, Lv2playWritesThroughATemporaryOfItsOwn) {
    const auto dir = rt::fresh_dir("lv2play-temp");
    rt::write_text(dir / "victim", "keep");
    // The link target is relative, so it resolves inside `dir`. A program that opened out.wav.part
    // for writing would follow it and overwrite "keep".
    fs::create_symlink("victim", dir / "out.wav.part");
    const std::string run = std::string("'") + LV2PLAY_EXE + "' " + plinq_uri + " -n 200000 -o '" +
                            (dir / "out.wav").string() + "'";
    // Two runs write the same target at once. A bare `wait` returns 0 whatever the jobs returned,
    // so the exit status of lv2play itself is checked by the single run that follows.
    ASSERT_EQ(std::system((run + " & " + run + " & wait").c_str()), 0);
    ASSERT_EQ(std::system(run.c_str()), 0);
    EXPECT_EQ(rt::read_bytes(dir / "victim"), "keep");
    // The exact list also proves that no run left a temporary behind, since its name would show up
    // here.
    EXPECT_TRUE((rt::listing(dir) == std::vector<std::string>{"out.wav", "out.wav.part", "victim"}));
    const rt::Sound s = rt::read_sound(dir / "out.wav");
    EXPECT_EQ(s.frames, 200000);
    EXPECT_EQ(s.channels, 2);
}

// Renders the same note with and without a second strike at 0.5 s, after a release at 0.1 s. One
// voice and equal velocities mean that nothing but the new note-on event can tell the plug-in to
// strike again.
TEST(Instrument, ARepeatedNoteWithTheSameVelocityStrikesAgain) {
    const int64_t again = 22050;
    const Recording once = play(zurodor_uri, {{"polyphony", 1.0f}}, {note_on(0, 69, 100), note_off(4410, 69)}, 44100);
    const Recording twice = play(zurodor_uri, {{"polyphony", 1.0f}},
                                 {note_on(0, 69, 100), note_off(4410, 69), note_on(again, 69, 100)}, 44100);
    const std::vector<float> a = channel(once.samples, 2, 0), b = channel(twice.samples, 2, 0);
    // Up to the second strike the two renders must match bit for bit, so any later difference
    // comes from that strike alone.
    EXPECT_TRUE(same_samples(std::vector<float>(a.begin(), a.begin() + again),
                             std::vector<float>(b.begin(), b.begin() + again)));
    const double before = peak(b, again - 2000, again), after = peak(b, again, again + 2000);
    // The level must jump against the 2000 frames just before the strike, and below also against
    // the same stretch of the render without it, which rules out a swell in the old note's tail.
    EXPECT_GT(after, 4.0 * before) << "no new strike";
    EXPECT_GT(after, 2.0 * peak(a, again, again + 2000));
}

TEST(Instrument, AChordSoundsFourPitchesAndAFifthNoteStealsTheOldest) {
    const int notes[] = {60, 64, 67, 71};
    std::vector<Event> chord;
    // Strikes are 100 frames apart, so the order of age is clear: 60 is the oldest and 71 the
    // newest.
    for (int i = 0; i < 4; ++i) chord.push_back(note_on(i * 100, notes[i], 100));
    std::vector<Event> stolen = chord;
    const int64_t steal = 2205;
    stolen.push_back(note_on(steal, 74, 100));
    const std::map<std::string, float> four{{"polyphony", 4.0f}};
    const Recording held = play(zurodor_uri, four, chord, 16384);
    const Recording after = play(zurodor_uri, four, stolen, 16384);
    const size_t window = 4096;
    // Each chord note stands well above the pitches between them.
    for (int n : notes) {
        const double on = power_at(held, note_frequency(n), 1000, window);
        // The comparison pitch lies 1.5 semitones above the note, for example about 285 Hz against
        // 262 Hz for note 60. That is more than two window widths away, and no chord note sits
        // there.
        const double between = power_at(held, note_frequency(n) * std::pow(2.0, 1.5 / 12.0), 1000, window);
        EXPECT_GT(on, 10.0 * between) << "note " << n;
    }
    // After the fifth note, 60 (the oldest) is gone; the others ring on.
    const size_t later = static_cast<size_t>(steal) + 500;
    // Dividing by the undisturbed chord over the same window cancels the natural decay: 1 means
    // the note was left alone, near 0 that it was cut. Note 74 is absent from the held chord, so
    // its ratio must be large.
    auto ratio = [&](int n) {
        return power_at(after, note_frequency(n), later, window) / power_at(held, note_frequency(n), later, window);
    };
    EXPECT_LT(ratio(60), 0.1);
    EXPECT_GT(ratio(74), 30.0);
    for (int n : {64, 67, 71}) {
        EXPECT_GT(ratio(n), 0.5) << "note " << n;
        EXPECT_LT(ratio(n), 2.0) << "note " << n;
    }
}

// With one thread, `instantiate` and `run` share it; with two, `run` gets a fresh thread. The
// output must differ between the two setups, yet repeat exactly when the two-thread setup is run
// again.
TEST(Generator, ADawsRunThreadStartsFromTheUnseededGenerator) {
    const std::map<std::string, float> rain{{"count", 60.0f}};
    const Recording one = play(plinq_uri, rain, {}, 20000);
    const Recording two = play(plinq_uri, rain, {}, 20000, Threads::two);
    const Recording again = play(plinq_uri, rain, {}, 20000, Threads::two);
    // Without sound in both, the comparisons below would say nothing about the generator, as
    // silence equals silence.
    ASSERT_GT(peak(one.samples), 0.0);
    ASSERT_GT(peak(two.samples), 0.0);
    EXPECT_FALSE(same_samples(one.samples, two.samples));
    EXPECT_TRUE(same_samples(two.samples, again.samples));  // reproducible for a fresh instance
}

// Every control of both plug-ins at values no host should send.
TEST(BadInput, ControlsOutOfRangeGiveFiniteOutput) {
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const float values[] = {nan, inf, -inf, 1e30f, -1e30f, 0.0f, -1.0f, 1000.0f};
    const std::vector<std::string> zurodor_ports = {"hardness",  "position",   "vibrato_frequency", "vibrato_gain",
                                                    "polyphony", "bend_range", "gain"};
    const std::vector<std::string> plinq_ports = {"count", "frequency", "spacing", "spread", "clear", "gain"};
    // The bend E0 7F 7F is the top of the 14-bit range (16383, centre 8192) and B0 1 127 is a full
    // modulation wheel, so the bend and vibrato ports have something to act on.
    const std::vector<Event> melody = {note_on(0, 60, 100),         note_on(300, 64, 127),
                                       midi(600, {0xE0, 0x7F, 0x7F}), midi(900, {0xB0, 1, 127}),
                                       note_on(1200, 127, 1),       note_off(3000, 60)};
    for (float v : values) {
        for (const auto &port : zurodor_ports) {
            const Recording r = play(zurodor_uri, {{port, v}}, melody, 4096);
            EXPECT_TRUE(all_finite(r.samples)) << port << " = " << v;
        }
        for (const auto &port : plinq_ports) {
            // A count of 200 keeps the generator busy while another port is tested. When `count`
            // itself is tested, both entries carry `v`, so it does not matter which one the map
            // keeps.
            const Recording r = play(plinq_uri, {{port, v}, {"count", port == "count" ? v : 200.0f}}, {}, 4096);
            EXPECT_TRUE(all_finite(r.samples)) << port << " = " << v;
        }
    }
}

// Out-of-range values must render bit for bit like the nearest limit: 0 like 1 voice, 1000 like
// 16.
TEST(BadInput, PolyphonyOfZeroOrAThousandIsClamped) {
    const std::vector<Event> chord = {note_on(0, 60, 100), note_on(0, 64, 100), note_on(0, 67, 100)};
    const Recording one = play(zurodor_uri, {{"polyphony", 1.0f}}, chord, 8192);
    const Recording zero = play(zurodor_uri, {{"polyphony", 0.0f}}, chord, 8192);
    const Recording sixteen = play(zurodor_uri, {{"polyphony", 16.0f}}, chord, 8192);
    const Recording thousand = play(zurodor_uri, {{"polyphony", 1000.0f}}, chord, 8192);
    ASSERT_GT(peak(one.samples), 0.0);
    EXPECT_TRUE(same_samples(zero.samples, one.samples));
    EXPECT_TRUE(same_samples(thousand.samples, sixteen.samples));
}

TEST(BadInput, GarbageMidiGivesFiniteOutput) {
    std::vector<Event> garbage;
    // A fixed seed makes the garbage the same on every run, so a failure can be repeated.
    uint32_t x = 12345;
    auto next = [&] {
        x = x * 1664525u + 1013904223u;
        // The top byte is taken because the low bits of such a generator repeat after short
        // periods.
        return static_cast<uint8_t>(x >> 24);
    };
    for (int i = 0; i < 3000; ++i) {
        // Lengths run from 1 to 5 bytes, so `bytes[0]` below always exists.
        std::vector<uint8_t> bytes(1 + next() % 5);
        for (uint8_t &b : bytes) b = next();
        // Setting the top bit turns a data byte into a status byte: 0x3C becomes 0xBC.
        if (i % 3 == 0) bytes[0] = static_cast<uint8_t>(0x80 | (bytes[0] & 0x7F));  // plenty of real statuses
        garbage.push_back(midi(i * 3, bytes));
    }
    // A message with no bytes at all, the one length the loop cannot produce.
    garbage.push_back(midi(100, {}));
    const Recording r = play(zurodor_uri, {{"polyphony", 16.0f}}, garbage, 12000);
    EXPECT_TRUE(all_finite(r.samples));
    EXPECT_GT(peak(r.samples), 0.0);
}

}  // namespace
}  // namespace lv2test
