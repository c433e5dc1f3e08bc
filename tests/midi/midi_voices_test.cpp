// The note-to-voice rule: voice choice, strikes, sustain, bend, mod wheel, mix.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <vector>

#include "midi_voices.h"

namespace {

// Feeds raw MIDI bytes to the voice allocator and compares what it hands to its sink with exact
// expected values. The sink's two callbacks append to one list, which send() empties before each
// message and returns afterwards, so an expectation sees the effect of a single message. The state
// in m lasts through a test, so the order of the calls, note-offs included, decides which voice
// comes next. The mix tests stand apart: they call midi_voices_mix on small arrays without the
// fixture.
struct Sent {
    int voice;
    int inlet;  // -1: "noteoff"
    float value;
    bool operator==(const Sent &o) const {
        // Compares the value's bits, since == on floats would take 0.0f and -0.0f as equal.
        return voice == o.voice && inlet == o.inlet && std::memcmp(&value, &o.value, sizeof value) == 0;
    }
};

// GoogleTest finds this by argument-dependent lookup when an expectation fails, so it has to stay
// in the namespace of Sent.
void PrintTo(const Sent &s, std::ostream *os) {
    *os << "{voice " << s.voice << ", " << (s.inlet < 0 ? "noteoff" : "inlet " + std::to_string(s.inlet)) << ", "
        << s.value << "}";
}

class Voices : public testing::Test {
protected:
    void SetUp() override { midi_voices_init(m); }

    // Sends one message and returns what reached the voices.
    std::vector<Sent> send(std::initializer_list<int> bytes) {
        std::vector<uint8_t> b;
        for (int x : bytes) b.push_back(static_cast<uint8_t>(x));
        // Cleared before the message and not after it, so a test can still read sent once send()
        // has returned, as the pitch bend test does.
        sent.clear();
        midi_voices_message(m, b.data(), b.size(), sink);
        return sent;
    }
    // The voice that a note-on went to.
    int on(int note, int velocity = 100, int channel = 0) {
        const auto s = send({0x90 | channel, note, velocity});
        // EXPECT and not ASSERT: ASSERT needs a function that returns void. The test therefore
        // goes on after a failure, and the next line has to handle an empty list, with -1 as an
        // index no voice has.
        EXPECT_EQ(s.size(), 2u);
        return s.empty() ? -1 : s[0].voice;
    }
    std::vector<Sent> off(int note, int channel = 0) { return send({0x80 | channel, note, 0}); }

    // Equal temperament around note 69 at 440 Hz, with the bend in semitones: note 69 bent by -12
    // gives 440 * 2^-1 = 220. It is worked out in double and rounded to float once; the
    // comparisons are exact, so another order of rounding could fail them.
    static float frequency(int note, double bend = 0.0) {
        return static_cast<float>(440.0 * std::pow(2.0, (note - 69 + bend) / 12.0));
    }

    MidiVoices m{};
    std::vector<Sent> sent;
    // The lambdas capture nothing, so they can serve as plain callbacks; they reach the fixture
    // through the context pointer, which is this. A noteoff carries no value and is stored as
    // inlet -1 with 0.0f.
    MidiVoiceSink sink{this,
                       [](void *c, int voice, int inlet, float value) {
                           static_cast<Voices *>(c)->sent.push_back({voice, inlet, value});
                       },
                       [](void *c, int voice) { static_cast<Voices *>(c)->sent.push_back({voice, -1, 0.0f}); }};
};

TEST_F(Voices, StartsWithEightVoicesAndAWholeToneBend) {
    EXPECT_EQ(midi_voices_polyphony(m), 8);
    // The low seven bits come first: 0x7F << 7 | 0x7F = 16383, which is 8191 above the centre of
    // 8192. A full bend up thus ends 1/8192 short of the whole range.
    send({0xE0, 0x7F, 0x7F});  // full bend up
    on(69);
    EXPECT_EQ(m.voice[0].note, 69);
    EXPECT_EQ(send({0x90, 70, 1})[0], (Sent{1, 5, frequency(70, 2.0 * 8191 / 8192)}));
}

TEST_F(Voices, PolyphonyRoundsAndClamps) {
    const struct {
        float in;
        int out;
    } cases[] = {{0.0f, 1},   {1000.0f, 16}, {3.4f, 3},  {3.6f, 4},
                 {-5.0f, 1},  {16.0f, 16},   {1.0f, 1},  {std::numeric_limits<float>::infinity(), 16},
                 {-std::numeric_limits<float>::infinity(), 1}};
    for (const auto &c : cases) {
        midi_voices_set_polyphony(m, c.in);
        EXPECT_EQ(midi_voices_polyphony(m), c.out) << c.in;
    }
    midi_voices_set_polyphony(m, 5.0f);
    // Polyphony is set to 5 first because the default is 8: a NaN that reset it to the default
    // would show.
    midi_voices_set_polyphony(m, std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(midi_voices_polyphony(m), 5);
}

TEST_F(Voices, BendRangeKeepsItsValueForNonFiniteInput) {
    midi_voices_set_bend_range(m, 12.0f);
    midi_voices_set_bend_range(m, std::numeric_limits<float>::quiet_NaN());
    midi_voices_set_bend_range(m, std::numeric_limits<float>::infinity());
    // A bend value of 0 gives (0 - 8192) / 8192 = -1, times the range of 12. The 220 Hz below
    // comes out only if neither the NaN nor the infinity replaced that range.
    send({0xE0, 0x00, 0x00});  // full bend down: -12 semitones
    EXPECT_EQ(send({0x90, 69, 127})[0], (Sent{0, 5, 220.0f}));
}

TEST_F(Voices, NoteOnSendsFrequencyThenVelocity) {
    EXPECT_EQ(send({0x90, 60, 100}), (std::vector<Sent>{{0, 5, frequency(60)}, {0, 2, 100.0f / 127.0f}}));
    EXPECT_EQ(send({0x95, 127, 127}), (std::vector<Sent>{{1, 5, frequency(127)}, {1, 2, 1.0f}}));  // any channel
    EXPECT_EQ(send({0x90, 0, 1}), (std::vector<Sent>{{2, 5, frequency(0)}, {2, 2, 1.0f / 127.0f}}));
}

TEST_F(Voices, ARepeatedAmplitudeStepsTowardZero) {
    midi_voices_set_polyphony(m, 1);
    // When a strike would repeat the value last sent to the voice, the next float toward zero goes
    // out instead. The comparison is with the value sent, not with the velocity: the third
    // strike's 100/127 differs from the nudged second one and so goes out unchanged.
    const float a = 100.0f / 127.0f, nudged = std::nextafter(a, 0.0f);
    const float amplitudes[] = {a, nudged, a, nudged};
    for (float expected : amplitudes) {
        EXPECT_EQ(send({0x90, 64, 100})[1], (Sent{0, 2, expected}));
        off(64);
    }
    // The last value sent was the nudged 100/127, so 50/127 needs no step; the same velocity right
    // after it does.
    EXPECT_EQ(send({0x90, 64, 50})[1], (Sent{0, 2, 50.0f / 127.0f}));
    EXPECT_EQ(send({0x90, 64, 50})[1], (Sent{0, 2, std::nextafter(50.0f / 127.0f, 0.0f)}));  // still held
}

TEST_F(Voices, ChoosesTheSameNoteThenTheLongestFreeThenTheOldest) {
    midi_voices_set_polyphony(m, 4);
    EXPECT_EQ(on(60), 0);
    EXPECT_EQ(on(64), 1);
    EXPECT_EQ(on(67), 2);
    EXPECT_EQ(on(64, 90, 3), 1);  // the voice that plays it, on any channel; its age restarts
    EXPECT_EQ(on(71), 3);
    EXPECT_EQ(on(72), 0);  // all busy: the earliest start
    EXPECT_EQ(on(74), 2);  // 64 restarted after 67
    EXPECT_EQ(off(71), (std::vector<Sent>{{3, -1, 0.0f}}));
    // Note-offs match on the note number alone: 64 was last struck on channel 3 and is released
    // from channel 9. Voice 3 has to be freed before voice 1 here, as the next two note-ons depend
    // on that order.
    EXPECT_EQ(off(64, 9), (std::vector<Sent>{{1, -1, 0.0f}}));
    EXPECT_EQ(on(76), 3);  // free since before voice 1
    EXPECT_EQ(on(77), 1);
    // No voice is free again. The starts since then were 72 on voice 0, 74 on voice 2, 76 on voice
    // 3 and 77 on voice 1, so voice 0 is the oldest.
    EXPECT_EQ(on(79), 0);
}

TEST_F(Voices, NeverUsedVoicesAreFreeLongestAndTiesGoToTheLowest) {
    midi_voices_set_polyphony(m, 3);
    EXPECT_EQ(on(60), 0);
    off(60);
    EXPECT_EQ(on(62), 1);  // voice 0 was freed; 1 and 2 never used
    EXPECT_EQ(on(64), 2);
    EXPECT_EQ(on(65), 0);
    std::vector<Sent> all_off = send({0xB0, 123, 0});
    // Controller 123 sends a noteoff to every voice up to midi_voices_max, not just to the three
    // in use or to those that hold a note.
    EXPECT_EQ(all_off.size(), static_cast<size_t>(midi_voices_max));
    for (int i = 0; i < midi_voices_max; ++i) EXPECT_EQ(all_off[i], (Sent{i, -1, 0.0f}));
    EXPECT_EQ(on(67), 0);  // freed together: the lowest index
    EXPECT_EQ(on(69), 1);
}

TEST_F(Voices, PolyphonyOneTakesEveryNoteOnVoiceZero) {
    midi_voices_set_polyphony(m, 1);
    for (int note : {60, 62, 64}) EXPECT_EQ(on(note), 0);
    // Note 60 lost voice 0 to 62 and then to 64, so its late note-off must not damp the note that
    // sounds now.
    EXPECT_EQ(off(60), std::vector<Sent>{});  // not the note it plays
    EXPECT_EQ(off(64), (std::vector<Sent>{{0, -1, 0.0f}}));
}

TEST_F(Voices, VelocityZeroIsANoteOff) {
    on(60);
    EXPECT_EQ(send({0x93, 60, 0}), (std::vector<Sent>{{0, -1, 0.0f}}));
    EXPECT_EQ(off(60), std::vector<Sent>{});  // already free
}

TEST_F(Voices, TheSustainPedalHoldsNoteOffsUntilReleased) {
    midi_voices_set_polyphony(m, 3);
    // 64 is the lowest value that counts as pedal down; 63 further on is the highest that counts
    // as up.
    send({0xB0, 64, 64});
    EXPECT_EQ(on(60), 0);
    EXPECT_EQ(on(62), 1);
    EXPECT_EQ(off(60), std::vector<Sent>{});
    EXPECT_EQ(on(64), 2);  // a sustained voice is not free
    // Taking over voice 0 also drops the noteoff it owed for note 60. Otherwise lifting the pedal
    // would cut off note 65, whose key is still down.
    EXPECT_EQ(on(65), 0);  // but it is the oldest
    EXPECT_EQ(off(62), std::vector<Sent>{});
    EXPECT_EQ(on(62), 1);  // held again: the pedal no longer owes it a note-off
    EXPECT_EQ(off(64), std::vector<Sent>{});
    // Only voice 2 still owes a noteoff: voice 0 now plays 65 and voice 1 was struck again. A
    // second pedal-up finds nothing left to send.
    EXPECT_EQ(send({0xB0, 64, 63}), (std::vector<Sent>{{2, -1, 0.0f}}));
    EXPECT_EQ(send({0xB0, 64, 0}), std::vector<Sent>{});
    EXPECT_EQ(off(62), (std::vector<Sent>{{1, -1, 0.0f}}));
}

TEST_F(Voices, AllSoundOffReleasesSustainedVoicesToo) {
    send({0xB0, 64, 127});
    on(60);
    off(60);
    EXPECT_EQ(send({0xBF, 120, 0}).size(), static_cast<size_t>(midi_voices_max));
    EXPECT_EQ(send({0xB0, 64, 0}), std::vector<Sent>{});  // nothing owed any more
}

TEST_F(Voices, PitchBendRetunesEveryVoiceThatHoldsANote) {
    midi_voices_set_polyphony(m, 4);
    on(60);
    on(62);
    on(64);
    off(62);
    send({0xB0, 64, 100});
    off(64);  // sustained
    midi_voices_set_bend_range(m, 7.0f);
    // 0x1234 is 4660, so the bend is 7 * (4660 - 8192) / 8192, about -3.02 semitones.
    const double bend = 7.0 * (0x1234 - 8192) / 8192.0;
    // Voice 1 was released before the pedal went down and is left out. Voice 2 is held by the
    // pedal alone and still follows the bend.
    EXPECT_EQ(send({0xE1, 0x34, 0x24}),  // 0x24 << 7 | 0x34 = 0x1234
              (std::vector<Sent>{{0, 5, frequency(60, bend)}, {2, 5, frequency(64, bend)}}));
    // The bend stays in force for later notes, also on another channel than the one that sent it.
    EXPECT_EQ(send({0x90, 69, 10})[0], (Sent{3, 5, frequency(69, bend)}));  // never used: free longest
    EXPECT_EQ(send({0xE0, 0x00, 0x40}).size(), 3u);  // back to the middle: 8192
    EXPECT_EQ(sent[0], (Sent{0, 5, frequency(60)}));
}

TEST_F(Voices, IgnoresAnythingButOneCompleteMessage) {
    on(60);
    // Covers wrong lengths, data bytes with the top bit set, data without a leading status byte,
    // and kinds of message the voices don't use. Some entries name note 60, which is held, so a
    // message acted on by mistake could release it.
    const std::vector<std::vector<uint8_t>> garbage = {
        {},           {0x90},           {0x90, 62},       {0x90, 62, 100, 0}, {0x90, 0x80, 100},
        {0x90, 62, 0xFF}, {0x62, 100, 0x90}, {0xA0, 60, 10}, {0xC0, 5},      {0xD0, 5, 0},
        {0xF8},       {0xF0, 1, 2, 0xF7}, {0xFF, 0xFF, 0xFF}, {0xE0, 0},       {0xB0, 123},
        {0x80, 60, 0x80}};
    for (const auto &b : garbage) {
        sent.clear();
        midi_voices_message(m, b.data(), b.size(), sink);
        EXPECT_TRUE(sent.empty()) << b.size() << " bytes from " << (b.empty() ? 0 : b[0]);
    }
    sent.clear();
    // The length is that of a complete message, so the null pointer itself has to be what stops
    // it.
    midi_voices_message(m, nullptr, 3, sink);
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(m.voice[0].note, 60);
    EXPECT_EQ(off(60).size(), 1u);
}

TEST_F(Voices, TheModWheelScalesTheVibratoDepth) {
    EXPECT_EQ(midi_voices_vibrato_gain(m, 0.3f), 0.3f);  // until the wheel moves
    send({0xB0, 1, 0});
    EXPECT_EQ(midi_voices_vibrato_gain(m, 0.3f), 0.0f);
    send({0xB4, 1, 64});
    // The product is formed in double and rounded to float once, in this order, because the
    // comparison is exact.
    EXPECT_EQ(midi_voices_vibrato_gain(m, 0.3f), static_cast<float>(0.3f * 64.0 / 127.0));
    send({0xB0, 1, 127});
    EXPECT_EQ(midi_voices_vibrato_gain(m, 0.3f), 0.3f);
}

TEST(MidiVoicesMix, SumsInVoiceOrderFromTheFirstVoice) {
    // (1e8 + -1e8) + 1 = 1, while 1e8 + (-1e8 + 1) = 0 in float.
    const float a[] = {1e8f, -0.0f, 0.5f}, b[] = {-1e8f, -0.0f, 0.25f}, c[] = {1.0f, -0.0f, 0.125f};
    const float *voices[] = {a, b, c};
    float out[3];
    midi_voices_mix(voices, 3, 0.0f, out, 3);
    EXPECT_EQ(out[0], 1.0f);
    // -0 + -0 is -0, but 0 + -0 is +0. A sum that started from zero instead of from the first
    // voice would lose the sign.
    EXPECT_TRUE(std::signbit(out[1]));
    EXPECT_EQ(out[2], 0.875f);
    midi_voices_mix(voices, 1, 0.0f, out, 3);
    EXPECT_TRUE(std::signbit(out[1]));
}

TEST(MidiVoicesMix, AppliesTheGainInDecibels) {
    // 1e-40f is a subnormal and -0.0f has a sign, so the samples show whether unity gain leaves
    // every bit alone.
    const float x[] = {0.3f, -0.7f, 1e-40f, -0.0f};
    const float *voices[] = {x};
    // The last two rows show the limits: 1e10 is 10^(200/20) and 1e-10 is 10^(-200/20), so the
    // gain is held within ±200 dB. NaN counts as 0 dB.
    const struct {
        float db;
        double factor;
    } cases[] = {{0.0f, 1.0},
                 {-6.0f, std::pow(10.0, -6.0 / 20.0)},
                 {12.5f, std::pow(10.0, 12.5 / 20.0)},
                 {std::numeric_limits<float>::quiet_NaN(), 1.0},
                 {1e30f, 1e10},
                 {-std::numeric_limits<float>::infinity(), 1e-10}};
    for (const auto &c : cases) {
        float out[4];
        midi_voices_mix(voices, 1, c.db, out, 4);
        for (int i = 0; i < 4; ++i) {
            // At a factor of 1 the sample itself is expected; otherwise it is the double product,
            // rounded once.
            const float expected = c.factor == 1.0 ? x[i] : static_cast<float>(x[i] * c.factor);
            EXPECT_EQ(std::memcmp(&out[i], &expected, sizeof expected), 0) << c.db << " dB, sample " << i;
        }
    }
}

}  // namespace
