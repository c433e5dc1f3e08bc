// The Pd library as a user meets it: the help patches and the example are in
// shape and sound below full scale at the first click, zurodor.poly~ plays
// and damps its voices, and the package unpacks into a folder Pd can use.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <numbers>
#include <set>
#include <sstream>
#include <string>
#include <vector>


#include "patch.h"
#include "pd_run.h"
#include "symbols.h"

namespace fs = std::filesystem;

namespace {

const fs::path work_root = fs::path(PD_TEST_WORK_DIR) / "library";

bool pd_available() { return fs::exists(PD_EXECUTABLE); }

bool both_built() {
    return fs::exists(fs::path(PD_EXTERNAL_DIR) / "plinq~.pd_linux") &&
           fs::exists(fs::path(PD_EXTERNAL_DIR) / "zurodor~.pd_linux");
}

std::string describe(const pdtest::Run &r) { return "exit " + std::to_string(r.status) + ", stderr:\n" + r.err; }

// ------------------------------------------------------------ patch files

// One record of a patch file ("#X obj 10 20 dac~"), its words, and the
// canvas depth it stands at (1 = the top canvas).
struct Record {
    std::vector<std::string> words;
    int depth = 0;
    std::string text;  // the words from the fifth on: a box's content
};

// Records end at a ";" that is not escaped and closes a line; Pd wraps long
// records over several lines.
std::vector<Record> read_records(const fs::path &file) {
    std::ifstream in(file);
    std::ostringstream all;
    all << in.rdbuf();
    const std::string s = all.str();
    std::vector<Record> out;
    std::string cur;
    int depth = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (c == ';' && (i == 0 || s[i - 1] != '\\') && (i + 1 == s.size() || s[i + 1] == '\n')) {
            Record r;
            std::istringstream w(cur);
            for (std::string word; w >> word;) r.words.push_back(word);
            cur.clear();
            ++i;
            if (r.words.size() < 2) continue;
            if (r.words[0] == "#N" && r.words[1] == "canvas") ++depth;
            r.depth = depth;
            if (r.words[0] == "#X" && r.words[1] == "restore") r.depth = --depth;
            for (size_t k = 4; k < r.words.size(); ++k) r.text += (k > 4 ? " " : "") + r.words[k];
            out.push_back(std::move(r));
            continue;
        }
        cur += c == '\n' ? ' ' : c;
    }
    return out;
}

bool is_box(const Record &r) {
    static const std::set<std::string> kinds{"obj", "msg", "text", "floatatom", "symbolatom", "listbox", "restore"};
    return r.words[0] == "#X" && kinds.count(r.words[1]) > 0;
}

struct Box {
    std::string kind, text;
};

struct Wire {
    int from, outlet, to, inlet;
};

// The boxes and wires of the top canvas.
struct TopCanvas {
    std::vector<Box> boxes;
    std::vector<Wire> wires;
    std::vector<size_t> record_of_box;  // index into the records
};

TopCanvas top_canvas(const std::vector<Record> &records) {
    TopCanvas t;
    for (size_t i = 0; i < records.size(); ++i) {
        const Record &r = records[i];
        if (r.depth != 1 || r.words[0] != "#X") continue;
        if (is_box(r)) {
            t.boxes.push_back({r.words[1], r.text});
            t.record_of_box.push_back(i);
        } else if (r.words[1] == "connect" && r.words.size() >= 6) {
            t.wires.push_back({std::stoi(r.words[2]), std::stoi(r.words[3]), std::stoi(r.words[4]), std::stoi(r.words[5])});
        }
    }
    return t;
}

// A box's text without the ", f N" width that Pd appends.
std::string content(const std::string &text) {
    const auto at = text.rfind(", f ");
    return at == std::string::npos ? text : text.substr(0, at);
}

// ------------------------------------------------------------ the shipped patches

struct Shipped {
    const char *file;    // under the externals folder
    const char *object;  // the object the help is for, or "" for the example
    int inlets;
    const char *click;   // the message box a user clicks first, "" when DSP alone sounds
};

const Shipped shipped[] = {
    {"plinq~-help.pd", "plinq~", 4, ""},
    {"zurodor~-help.pd", "zurodor~", 6, "noteon"},
    {"zurodor.poly~-help.pd", "zurodor.poly~", 6, "60 100 \\, 64 100 \\, 67 100 \\, 72 100"},
    {"examples/rain-and-marimba.pd", "", 0, ""},
};

void PrintTo(const Shipped &s, std::ostream *os) { *os << s.file; }

std::string shipped_name(const testing::TestParamInfo<Shipped> &info) {
    std::string s = fs::path(info.param.file).stem().string();
    for (char &c : s)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return s;
}

class ShippedPatch : public testing::TestWithParam<Shipped> {
protected:
    void SetUp() override {
        if (!both_built()) GTEST_SKIP() << "the library needs both externals";
        path = fs::path(PD_EXTERNAL_DIR) / GetParam().file;
        ASSERT_TRUE(fs::exists(path)) << path;
        records = read_records(path);
        top = top_canvas(records);
    }
    fs::path path;
    std::vector<Record> records;
    TopCanvas top;
};

// What a reader sees first: the header, the reference, "see also", the
// version; every box and comment inside a 700-pixel window; the example's
// object with all its inlets wired; [dac~] fed only through [clip~ -1 1].
TEST_P(ShippedPatch, IsInShape) {
    const Shipped &s = GetParam();
    // Pd's font of size 12 is 7 pixels wide; a comment with no width wraps at 60.
    for (const Record &r : records) {
        if (r.words[0] == "#N" && r.words[1] == "canvas" && r.words.size() >= 6) {
            EXPECT_LE(std::stoi(r.words[4]), 700) << "a window wider than 700 pixels";
            EXPECT_LE(std::stoi(r.words[5]), 700) << "a window taller than 700 pixels, cut off on a laptop";
        }
        if (!is_box(r) || r.words[1] == "restore" || r.words.size() < 4) continue;
        const std::string c = content(r.text);
        if (c.starts_with("cnv ") || c.starts_with("vu ") || c.starts_with("hsl ") || c.starts_with("tgl ")) continue;
        size_t chars = c.size();
        if (const auto at = r.text.rfind(", f "); at != std::string::npos) chars = std::stoul(r.text.substr(at + 4));
        else if (r.words[1] == "text") chars = std::min<size_t>(chars, 60);
        if (r.words[1] == "floatatom") chars = std::stoul(r.words[4]);
        EXPECT_LE(std::stoi(r.words[2]) + 7 * static_cast<int>(chars) + 6, 690) << "runs off the window: " << c;
    }

    std::vector<std::string> texts;
    for (const Box &b : top.boxes)
        if (b.kind == "text") texts.push_back(content(b.text));
    const auto has_text = [&](const std::string &t) {
        return std::any_of(texts.begin(), texts.end(), [&](const std::string &x) { return x.find(t) != std::string::npos; });
    };
    if (*s.object) {
        EXPECT_TRUE(std::any_of(top.boxes.begin(), top.boxes.end(),
                                [](const Box &b) { return b.kind == "restore" && b.text == "pd reference"; }))
            << "no [pd reference]";
        EXPECT_TRUE(has_text("see also")) << "no \"see also\"";
        EXPECT_TRUE(has_text(std::string("updated for plinq-zurodor ") + PROJECT_VERSION)) << "no \"updated for\"";
        // The instance with the most wires in is the example's.
        std::map<int, std::set<int>> inlets_of;
        for (const Wire &w : top.wires)
            if (top.boxes[static_cast<size_t>(w.to)].kind == "obj" &&
                content(top.boxes[static_cast<size_t>(w.to)].text).starts_with(s.object))
                inlets_of[w.to].insert(w.inlet);
        size_t most = 0;
        for (const auto &[box, inlets] : inlets_of) most = std::max(most, inlets.size());
        EXPECT_EQ(most, static_cast<size_t>(s.inlets)) << "not every inlet of the example's " << s.object << " is wired";
    }
    int dacs = 0;
    for (size_t b = 0; b < top.boxes.size(); ++b) {
        if (top.boxes[b].kind != "obj" || !top.boxes[b].text.starts_with("dac~")) continue;
        ++dacs;
        for (const Wire &w : top.wires)
            if (static_cast<size_t>(w.to) == b) {
                EXPECT_EQ(content(top.boxes[static_cast<size_t>(w.from)].text), "clip~ -1 1") << "into [dac~]";
            }
    }
    EXPECT_EQ(dacs, 1);
    EXPECT_TRUE(std::any_of(top.boxes.begin(), top.boxes.end(),
                            [](const Box &b) { return b.kind == "obj" && b.text == "loadbang"; }));
}

// The first click: the loadbang values, DSP on, then the first message box a
// user would click. The copy records what reaches [dac~]; its [clip~ -1 1]
// stays in place, so a peak of exactly 1 would mean the path clips.
TEST_P(ShippedPatch, FirstClickSoundsBelowFullScale) {
    if (!pd_available()) GTEST_SKIP() << "Pd is not installed (" << PD_EXECUTABLE << ")";
    const Shipped &s = GetParam();
    for (double rate : {44100.0, 48000.0}) {
        SCOPED_TRACE(rate);
        const fs::path dir = work_root / (shipped_name({s, 0}) + "-" + std::to_string(static_cast<int>(rate)));
        fs::remove_all(dir);
        fs::create_directories(dir);
        const double seconds = *s.object ? 3.0 : 8.0;
        const auto frames = static_cast<long>(seconds * rate);
        const fs::path record = dir / "out.raw";

        std::ifstream in(path);
        std::ostringstream all;
        all << in.rdbuf();
        std::string text = all.str();
        // Boxes are replaced in the text itself, so every index stays.
        size_t dac_at = std::string::npos;
        for (size_t b = 0; b < top.boxes.size(); ++b)
            if (top.boxes[b].kind == "obj" && top.boxes[b].text.starts_with("dac~")) {
                const Record &r = records[top.record_of_box[b]];
                const std::string from = "#X obj " + r.words[2] + " " + r.words[3] + " " + r.text + ";";
                dac_at = text.find(from);
                ASSERT_NE(dac_at, std::string::npos);
                text.replace(dac_at, from.size(),
                             "#X obj " + r.words[2] + " " + r.words[3] + " test_rec~ " + record.string() + " " +
                                 std::to_string(frames) + " 2;");
            }
        ASSERT_NE(dac_at, std::string::npos) << "no [dac~]";
        if (*s.click) {
            int target = -1;
            for (size_t b = 0; b < top.boxes.size(); ++b)
                if (top.boxes[b].kind == "msg" && content(top.boxes[b].text) == s.click) target = static_cast<int>(b);
            ASSERT_GE(target, 0) << "no message box " << s.click;
            text += "#X obj 0 0 r pdtest-click;\n#X connect " + std::to_string(top.boxes.size()) + " 0 " +
                    std::to_string(target) + " 0;\n";
        }
        const fs::path copy = dir / fs::path(s.file).filename();
        std::ofstream(copy) << text;
        const fs::path runner = dir / "runner.pd";
        std::ofstream(runner) << "#N canvas 0 0 300 200 10;\n#X obj 10 10 loadbang;\n#X msg 10 40 \\; pd dsp 1;\n"
                                 "#X obj 100 40 del 100;\n#X msg 100 70 \\; pdtest-click bang;\n#X obj 200 40 del "
                              << seconds * 1000.0 + 500.0
                              << ";\n#X msg 200 70 \\; pd quit;\n#X connect 0 0 1 0;\n#X connect 0 0 2 0;\n"
                                 "#X connect 2 0 3 0;\n#X connect 0 0 4 0;\n#X connect 4 0 5 0;\n";
        const pdtest::Run r = pdtest::run_pd(rate, {PD_EXTERNAL_DIR, PD_TEST_EXTERNAL_DIR}, {copy, runner});
        EXPECT_EQ(r.status, 0) << describe(r);
        std::vector<std::string> errors;
        for (const std::string &line : r.error_lines)
            if (line.find("pdtest-click") == std::string::npos || *s.click) errors.push_back(line);
        EXPECT_TRUE(errors.empty()) << describe(r);

        const std::vector<float> got = pdtest::read_floats(record);
        ASSERT_EQ(got.size(), static_cast<size_t>(frames) * 2);
        float peak = 0.0f;
        for (float v : got) {
            ASSERT_TRUE(std::isfinite(v));
            peak = std::max(peak, std::fabs(v));
        }
        EXPECT_LT(peak, 1.0f) << "the first click clips";
        EXPECT_GT(peak, 0.01f) << "the first click is silent";
    }
}

INSTANTIATE_TEST_SUITE_P(Library, ShippedPatch, testing::ValuesIn(shipped), shipped_name);

// ------------------------------------------------------------ zurodor.poly~

double midi_hz(double note) { return 440.0 * std::pow(2.0, (note - 69.0) / 12.0); }

// |DFT| of x at f over [t0, t1) seconds, per sample, through a Hann window:
// without one, a strong partial leaks into its neighbours' bins.
double magnitude(const std::vector<float> &x, double rate, double f, double t0, double t1) {
    const auto a = static_cast<size_t>(t0 * rate), b = std::min(x.size(), static_cast<size_t>(t1 * rate));
    const double len = static_cast<double>(b - a);
    std::complex<double> sum = 0.0;
    for (size_t n = a; n < b; ++n) {
        const double hann = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(n - a) / len);
        sum += hann * static_cast<double>(x[n]) *
               std::polar(1.0, -2.0 * std::numbers::pi * f * static_cast<double>(n) / rate);
    }
    return std::abs(sum) / len;
}

double rms(const std::vector<float> &x, double rate, double t0, double t1) {
    const auto a = static_cast<size_t>(t0 * rate), b = std::min(x.size(), static_cast<size_t>(t1 * rate));
    double sum = 0.0;
    for (size_t n = a; n < b; ++n) sum += static_cast<double>(x[n]) * x[n];
    return std::sqrt(sum / static_cast<double>(b - a));
}

class ZurodorPoly : public testing::Test {
protected:
    static constexpr double rate = 44100.0;
    void SetUp() override {
        if (!pd_available()) GTEST_SKIP() << "Pd is not installed (" << PD_EXECUTABLE << ")";
        if (!fs::exists(fs::path(PD_EXTERNAL_DIR) / "zurodor~.pd_linux")) GTEST_SKIP() << "zurodor~ is not built";
    }
    // The run's own folder.
    fs::path next_dir() {
        const auto *info = testing::UnitTest::GetInstance()->current_test_info();
        std::string name = info->name();
        for (char &c : name)
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        const fs::path dir = work_root / ("poly-" + name + "-" + std::to_string(++runs));
        fs::remove_all(dir);
        return dir;
    }
    // Plays score lines ("TIME [INLET] EVENT", as render reads them) into
    // [zurodor.poly~ VOICES] of the library in `library` and returns its output.
    std::vector<float> play(const std::string &voices, const std::vector<std::string> &lines, double seconds = 1.0,
                            const fs::path &library = PD_EXTERNAL_DIR) {
        const fs::path dir = next_dir();
        fs::create_directories(dir);
        std::vector<render::Event> events;
        for (size_t i = 0; i < lines.size(); ++i) {
            render::Event e;
            EXPECT_TRUE(render::parse_line(lines[i], "line " + std::to_string(i + 1), dir, e, render::SoundFile::open)) << lines[i];
            events.push_back(e);
        }
        pdtest::PatchOptions o;
        o.object = voices.empty() ? "zurodor.poly~" : "zurodor.poly~ " + voices;
        o.outlets = 1;
        o.rate = rate;
        o.frames = static_cast<int64_t>(seconds * rate);
        o.record_file = (dir / "out.raw").string();
        o.patch_file = (dir / "case.pd").string();
        o.source_dir = dir.string();
        std::ofstream(o.patch_file) << pdtest::make_patch(events, o);
        const pdtest::Run r = pdtest::run_pd(rate, {library, PD_TEST_EXTERNAL_DIR}, {o.patch_file});
        EXPECT_EQ(r.status, 0) << describe(r);
        EXPECT_TRUE(r.error_lines.empty()) << describe(r);
        std::vector<float> out = pdtest::read_floats(o.record_file);
        EXPECT_EQ(out.size(), static_cast<size_t>(o.frames));
        return out;
    }
    // Each note's pitch stands out of its quarter-tone neighbours.
    void expect_pitches(const std::vector<float> &x, const std::vector<double> &notes, double t0, double t1) {
        for (double note : notes) {
            const double f = midi_hz(note);
            const double at = magnitude(x, rate, f, t0, t1);
            const double off = std::max(magnitude(x, rate, f * std::pow(2.0, 0.5 / 12.0), t0, t1),
                                        magnitude(x, rate, f / std::pow(2.0, 0.5 / 12.0), t0, t1));
            EXPECT_GT(at, 4.0 * off) << "note " << note << " (" << f << " Hz) does not sound";
        }
    }
    int runs = 0;
};

TEST_F(ZurodorPoly, AChordSoundsFourPitches) {
    const auto x = play("4", {"0 list 60 100", "0 list 64 100", "0 list 67 100", "0 list 72 100"});
    expect_pitches(x, {60, 64, 67, 72}, 0.05, 0.6);
}

TEST_F(ZurodorPoly, WithoutAnArgumentPlaysEightVoices) {
    const std::vector<double> notes{60, 62, 64, 67, 69, 72, 74, 76};
    std::vector<std::string> lines;
    for (double n : notes) lines.push_back("0 list " + std::to_string(static_cast<int>(n)) + " 100");
    expect_pitches(play("", lines), notes, 0.05, 0.6);
}

// The note and velocity at their own inlets, as [notein] sends them: the
// velocity first, to the right.
TEST_F(ZurodorPoly, TakesNoteAndVelocityAtTwoInlets) {
    const auto x = play("4", {"0 1 90", "0 0 62", "0 1 90", "0 0 69"});
    expect_pitches(x, {62, 69}, 0.05, 0.6);
}

// Four notes at velocity 100, all released; the next note goes to the voice
// released first, whose velocity is 100 already: it must strike all the same.
TEST_F(ZurodorPoly, ARepeatedVelocityStrikesAgain) {
    const auto x = play("4", {"0 list 60 100", "0 list 64 100", "0 list 67 100", "0 list 72 100", "200 list 60 0",
                            "200 list 64 0", "200 list 67 0", "200 list 72 0", "500 list 69 100"});
    const double before = rms(x, rate, 0.39, 0.49), after = rms(x, rate, 0.5, 0.6);
    EXPECT_GT(after, 4.0 * before) << "rms " << before << " before the note, " << after << " after";
    expect_pitches(x, {69}, 0.52, 0.9);
}

// Velocity 0 for one note of two damps that note's voice and leaves the
// other exactly as it was.
TEST_F(ZurodorPoly, VelocityZeroDampsOnlyItsVoice) {
    const std::vector<std::string> both{"0 list 60 100", "0 list 67 100"};
    auto damped = both;
    damped.push_back("300 list 60 0");
    const auto a = play("4", both), b = play("4", damped);
    const double c60 = magnitude(a, rate, midi_hz(60), 0.4, 0.8), d60 = magnitude(b, rate, midi_hz(60), 0.4, 0.8);
    const double c67 = magnitude(a, rate, midi_hz(67), 0.4, 0.8), d67 = magnitude(b, rate, midi_hz(67), 0.4, 0.8);
    EXPECT_LT(d60, 0.3 * c60) << "the damped note rings on";
    EXPECT_NEAR(d67, c67, 0.01 * c67) << "the other note changed";
}

// Velocity keeps to MIDI's range: above 2 the strike's amplitude would make
// the voice's strike filter grow without bound.
TEST_F(ZurodorPoly, AVelocityAbove127StrikesAsAt127) {
    const auto top = play("4", {"0 list 69 127"}), over = play("4", {"0 list 69 1000"});
    EXPECT_EQ(over, top);
    EXPECT_GT(*std::max_element(top.begin(), top.end()), 0.01f);
}

// A fifth note on four busy voices takes the oldest: its pitch sounds, the
// oldest note's stops, the others ring on.
TEST_F(ZurodorPoly, AFifthNoteReusesAVoice) {
    const std::vector<std::string> four{"0 list 60 100", "10 list 64 100", "20 list 67 100", "30 list 72 100"};
    auto five = four;
    five.push_back("500 list 76 90");
    const auto a = play("4", four), b = play("4", five);
    expect_pitches(b, {76}, 0.55, 0.9);
    EXPECT_LT(magnitude(b, rate, midi_hz(60), 0.55, 0.9), 0.3 * magnitude(a, rate, midi_hz(60), 0.55, 0.9));
    for (double note : {64.0, 67.0}) {
        const double was = magnitude(a, rate, midi_hz(note), 0.55, 0.9);
        EXPECT_NEAR(magnitude(b, rate, midi_hz(note), 0.55, 0.9), was, 0.05 * was) << "note " << note;
    }
}

// With the pedal down a key's release waits: the note rings exactly as if
// the key were held until the pedal lifts, then it is damped; a key still
// down when the pedal lifts rings on.
TEST_F(ZurodorPoly, SustainHoldsReleasesUntilThePedalLifts) {
    const std::vector<std::string> held{"0 list 60 100", "0 list 67 100"};
    auto sustained = held, released = held;
    sustained.insert(sustained.begin(), "0 sustain 1");
    sustained.insert(sustained.end(), {"100 list 60 0", "400 sustain 0"});
    released.push_back("100 list 60 0");
    const auto a = play("4", held), b = play("4", sustained), c = play("4", released);
    const auto lift = static_cast<size_t>(0.4 * rate) / 64 * 64;  // the block where the pedal's release lands
    ASSERT_EQ(a.size(), b.size());
    EXPECT_TRUE(std::equal(a.begin(), a.begin() + static_cast<long>(lift), b.begin())) << "the pedal did not hold the note";
    EXPECT_LT(magnitude(c, rate, midi_hz(60), 0.15, 0.35), 0.3 * magnitude(a, rate, midi_hz(60), 0.15, 0.35))
        << "without the pedal the release does not damp";
    EXPECT_LT(magnitude(b, rate, midi_hz(60), 0.45, 0.8), 0.3 * magnitude(a, rate, midi_hz(60), 0.45, 0.8))
        << "the lifted pedal did not damp the released note";
    const double was = magnitude(a, rate, midi_hz(67), 0.45, 0.8);
    EXPECT_NEAR(magnitude(b, rate, midi_hz(67), 0.45, 0.8), was, 0.01 * was) << "the held note was damped";
}

// Every way to damp everything does what a release of each sounding note
// does at that moment, also for a note that the pedal holds.
TEST_F(ZurodorPoly, AllNotesOffDampsEveryVoice) {
    const std::vector<std::string> notes{"0 list 60 100", "0 list 67 100"};
    auto each = notes;
    each.insert(each.end(), {"200 list 60 0", "200 list 67 0"});
    const auto want = play("4", each);
    for (const char *message : {"stop", "flush", "ctl 0 120", "ctl 0 123"}) {
        SCOPED_TRACE(message);
        auto all = notes;
        all.push_back(std::string("200 ") + message);
        EXPECT_EQ(play("4", all), want);
    }
    const std::vector<std::string> pedal{"0 sustain 1", "0 list 60 100", "0 list 67 100", "100 list 60 0"};
    auto lifted = pedal, stopped = pedal;
    lifted.insert(lifted.end(), {"200 sustain 0", "200 list 67 0"});
    stopped.push_back("200 stop");
    EXPECT_EQ(play("4", stopped), play("4", lifted)) << "stop with the pedal down";
}

// Bend moves the notes by up to the range, either way.
TEST_F(ZurodorPoly, PitchBendFollowsItsRange) {
    expect_pitches(play("4", {"0 bend 16383", "0 list 60 100"}), {62}, 0.05, 0.6);
    expect_pitches(play("4", {"0 bendrange 12", "0 bend 0", "0 list 72 100"}), {60}, 0.05, 0.6);
}

// Console lines of a run at Pd's default level other than the library's
// line at load and the recorder's.
std::vector<std::string> unexpected_lines(const pdtest::Run &r) {
    std::vector<std::string> odd;
    std::istringstream in(r.err);
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && !line.starts_with("plinq-zurodor ") && !line.starts_with("test_rec~: wrote "))
            odd.push_back(line);
    return odd;
}

// A patch of `records` (boxes, and subpatches from "#N canvas" to their
// "#X restore") and `wires` between its boxes, numbered from 0 in the given
// order, that quits after `seconds`: the runner's three boxes come last.
std::string runner_patch(const std::vector<std::string> &records, const std::vector<std::string> &wires, double seconds) {
    std::ostringstream p;
    p << "#N canvas 0 0 600 400 10;\n";
    size_t n = 0;
    int depth = 0;
    for (const std::string &b : records) {
        p << b << ";\n";
        if (b.starts_with("#N canvas")) ++depth;
        if (b.starts_with("#X restore")) --depth;
        if (depth == 0 && !b.starts_with("#X connect")) ++n;
    }
    p << "#X obj 400 10 loadbang;\n#X obj 400 40 del " << seconds * 1000.0 << ";\n#X msg 400 70 \\; pd quit;\n";
    for (const std::string &w : wires) p << "#X connect " << w << ";\n";
    p << "#X connect " << n << " 0 " << n + 1 << " 0;\n#X connect " << n + 1 << " 0 " << n + 2 << " 0;\n";
    return p.str();
}

// Created by a message into a running patch, as a patch that builds
// patches does, it plays its notes.
TEST_F(ZurodorPoly, PlaysWhenCreatedByAMessage) {
    const fs::path dir = next_dir();
    fs::create_directories(dir);
    const fs::path out = dir / "out.raw", patch = dir / "bymsg.pd";
    // Boxes 0 to 4, the runner's 5 to 7; the new object is box 8.
    std::ofstream(patch) << runner_patch(
        {"#X obj 10 10 loadbang", "#X msg 10 40 \\; pd dsp 1 \\; pd-bymsg.pd obj 10 200 zurodor.poly~ 4 \\; "
                                  "pd-bymsg.pd connect 3 0 8 0 \\; pd-bymsg.pd connect 8 0 4 0",
         "#X obj 10 70 del 20", "#X msg 10 100 60 100 \\, 67 100",
         "#X obj 10 130 test_rec~ " + out.string() + " " + std::to_string(static_cast<int>(rate)) + " 1"},
        {"0 0 1 0", "0 0 2 0", "2 0 3 0"}, 1.5);
    const pdtest::Run r = pdtest::run_pd(rate, {PD_EXTERNAL_DIR, PD_TEST_EXTERNAL_DIR}, {patch});
    EXPECT_EQ(r.status, 0) << describe(r);
    EXPECT_TRUE(unexpected_lines(r).empty()) << describe(r);
    const auto x = pdtest::read_floats(out);
    ASSERT_EQ(x.size(), static_cast<size_t>(rate));
    expect_pitches(x, {60, 67}, 0.1, 0.6);
}

// A second loadbang to the canvas that holds it, as [pd-NAME loadbang( or a
// reopened parent sends, leaves it exactly as it was.
TEST_F(ZurodorPoly, ASecondLoadbangChangesNothing) {
    std::vector<float> out[2];
    for (int twice = 0; twice < 2; ++twice) {
        const fs::path dir = next_dir();
        fs::create_directories(dir);
        const fs::path rec = dir / "out.raw", patch = dir / "twice.pd";
        std::ofstream(patch) << runner_patch(
            {"#N canvas 0 0 300 200 inner 0", "#X obj 10 10 r \\$0-notes", "#X obj 10 40 zurodor.poly~ 4",
             "#X obj 10 70 outlet~", "#X connect 0 0 1 0", "#X connect 1 0 2 0", "#X restore 10 10 pd inner",
             "#X obj 10 40 test_rec~ " + rec.string() + " " + std::to_string(static_cast<int>(rate)) + " 1",
             "#X obj 10 70 loadbang", twice ? "#X msg 10 100 \\; pd dsp 1 \\; pd-inner loadbang"
                                            : "#X msg 10 100 \\; pd dsp 1",
             "#X obj 10 130 del 20", "#X msg 10 160 60 100 \\, 67 100", "#X obj 10 190 s \\$0-notes"},
            {"0 0 1 0", "2 0 3 0", "2 0 4 0", "4 0 5 0", "5 0 6 0"}, 1.5);
        const pdtest::Run r = pdtest::run_pd(rate, {PD_EXTERNAL_DIR, PD_TEST_EXTERNAL_DIR}, {patch});
        EXPECT_EQ(r.status, 0) << describe(r);
        EXPECT_TRUE(unexpected_lines(r).empty()) << describe(r);
        out[twice] = pdtest::read_floats(rec);
        ASSERT_EQ(out[twice].size(), static_cast<size_t>(rate));
    }
    expect_pitches(out[0], {60, 67}, 0.1, 0.6);
    EXPECT_EQ(out[1], out[0]);
}

// Saved from inside an instance (Ctrl+S there), the abstraction's file keeps
// its objects, and a fresh [zurodor.poly~] of it still plays eight voices.
TEST_F(ZurodorPoly, SavingAnInstanceKeepsTheAbstraction) {
    const fs::path lib = next_dir();
    fs::create_directories(lib);
    for (const char *f : {"zurodor~.pd_linux", "zurodor.poly-notes.pd_linux", "zurodor.poly~.pd", "zurodor.poly-voice~.pd"})
        fs::copy_file(fs::path(PD_EXTERNAL_DIR) / f, lib / f);
    const auto boxes_of = [](const fs::path &file) {
        std::vector<std::string> b;
        for (const Record &r : read_records(file))
            if (r.words[0] == "#X" && r.words[1] != "coords") b.push_back(r.words[1] + " " + r.text);
        return b;
    };
    const auto before = boxes_of(lib / "zurodor.poly~.pd");
    const auto written = fs::last_write_time(lib / "zurodor.poly~.pd");
    const fs::path patch = lib / "save.pd";
    std::ofstream(patch) << runner_patch({"#X obj 10 10 zurodor.poly~ 2", "#X obj 10 40 loadbang",
                                          "#X obj 10 70 del 10", "#X msg 10 100 \\; pd-zurodor.poly~.pd menusave"},
                                         {"1 0 2 0", "2 0 3 0"}, 0.2);
    const pdtest::Run r = pdtest::run_pd(rate, {lib}, {patch});
    EXPECT_EQ(r.status, 0) << describe(r);
    EXPECT_TRUE(r.error_lines.empty()) << describe(r);
    EXPECT_NE(fs::last_write_time(lib / "zurodor.poly~.pd"), written) << "the instance was not saved";
    EXPECT_EQ(boxes_of(lib / "zurodor.poly~.pd"), before);
    const std::vector<double> notes{60, 62, 64, 67, 69, 72, 74, 76};
    std::vector<std::string> lines;
    for (double n : notes) lines.push_back("0 list " + std::to_string(static_cast<int>(n)) + " 100");
    expect_pitches(play("", lines, 1.0, lib), notes, 0.05, 0.6);
}

// At Pd's default console level the library says one line, however many
// voices it makes and bangs it gets; mistakes at zurodor.poly~ give one
// error each, naming it. The routine lines are there at the verbose level.
TEST(PdConsole, OneLineAtTheDefaultLevelAndErrorsNamingTheAbstraction) {
    if (!pd_available()) GTEST_SKIP() << "Pd is not installed (" << PD_EXECUTABLE << ")";
    if (!both_built()) GTEST_SKIP() << "the library needs both externals";
    const fs::path dir = work_root / "console";
    fs::create_directories(dir);
    const fs::path quiet = dir / "quiet.pd", mistakes = dir / "mistakes.pd";
    std::ofstream(quiet) << runner_patch({"#X obj 10 10 zurodor.poly~ 16", "#X obj 10 40 plinq~", "#X obj 10 70 loadbang",
                                          "#X msg 10 100 bang", "#X obj 10 130 zurodor~"},
                                         {"2 0 3 0", "3 0 1 0"}, 0.1);
    std::vector<fs::path> patches{quiet};
    for (const Shipped &s : shipped) patches.push_back(fs::path(PD_EXTERNAL_DIR) / s.file);
    const std::string loaded = std::string("plinq-zurodor ") + PROJECT_VERSION + ": plinq~, zurodor~, zurodor.poly~ (BSD 3-Clause)";
    const pdtest::Run r = pdtest::run_pd(44100.0, {PD_EXTERNAL_DIR}, patches);
    EXPECT_EQ(r.status, 0) << describe(r);
    std::vector<std::string> lines;
    std::istringstream in(r.err);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) lines.push_back(line);
    EXPECT_EQ(lines, std::vector<std::string>{loaded}) << describe(r);

    const pdtest::Run v = pdtest::run_pd(44100.0, {PD_EXTERNAL_DIR}, {quiet}, true);
    std::istringstream vin(v.err);
    int voices = 0, clears = 0;
    for (std::string line; std::getline(vin, line);) {
        voices += line == "verbose(4): marimba...";
        clears += line == "verbose(4): plinq: zeroing delay lines";
    }
    EXPECT_EQ(voices, 17) << describe(v);  // the 16 voices of the poly and one zurodor~
    EXPECT_EQ(clears, 1) << describe(v);

    std::ofstream(mistakes) << runner_patch(
        {"#X obj 10 10 zurodor.poly~ foo", "#X obj 10 40 zurodor.poly~ 1e+06", "#X obj 10 70 loadbang",
         "#X msg 10 100 soft", "#X msg 10 130 symbol x", "#X obj 10 160 zurodor.poly~ 4"},
        {"2 0 3 0", "2 0 4 0", "3 0 5 2", "4 0 5 0"}, 0.1);
    const pdtest::Run m = pdtest::run_pd(44100.0, {PD_EXTERNAL_DIR}, {mistakes});
    EXPECT_EQ(m.status, 0) << describe(m);
    const std::vector<std::string> want{
        loaded,
        "error: zurodor.poly~: the argument is the number of voices, 1 to 16, not 'foo': playing 8",
        "error: zurodor.poly~: 1e+06 voices: it plays 1 to 16, so here 16",
        "error: zurodor.poly~: the 3rd inlet (hardness) takes a number, not 'soft'",
        "error: zurodor.poly~: the 1st inlet takes a note, or a note and a velocity: two numbers at most",
    };
    std::vector<std::string> got;
    std::istringstream min(m.err);
    for (std::string line; std::getline(min, line);)
        if (!line.empty()) got.push_back(line);
    EXPECT_EQ(got, want) << describe(m);
}

// ------------------------------------------------------------ installing

// A copy of the library installed in a user's Pd folder is never what a test
// runs: with nothing on the path, Pd finds none of it.
TEST(Installed, CopyInPdsOwnFoldersIsNotSearched) {
    if (!pd_available()) GTEST_SKIP() << "Pd is not installed (" << PD_EXECUTABLE << ")";
    const fs::path dir = work_root / "installed";
    fs::remove_all(dir);
    const fs::path extra = dir / "home/.local/lib/pd/extra";
    fs::create_directories(extra);
    std::ofstream(extra / "zurodor.poly~.pd") << "#N canvas 0 0 300 200 10;\n#X obj 10 10 loadbang;\n"
                                                 "#X obj 10 40 print installed-copy;\n#X connect 0 0 1 0;\n";
    const fs::path patch = dir / "uses.pd";
    std::ofstream(patch) << runner_patch({"#X obj 10 10 zurodor.poly~ 2"}, {}, 0.0);
    // Pd finds the user's folders from HOME.
    const pdtest::Run r = pdtest::run_pd(44100.0, {}, {patch}, false, {"HOME=" + (dir / "home").string()});
    EXPECT_EQ(r.status, 0) << describe(r);
    EXPECT_EQ(r.err.find("installed-copy"), std::string::npos) << describe(r);
    EXPECT_NE(r.err.find("couldn't create"), std::string::npos) << describe(r);
}


// Section names of an ELF file: a stripped binary has no .symtab and no
// .debug_* sections.
std::vector<std::string> elf_sections(const fs::path &file) {
    std::ifstream in(file, std::ios::binary);
    std::vector<char> d((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto get = [&](size_t at, size_t n) {
        uint64_t v = 0;
        if (at + n <= d.size()) std::memcpy(&v, d.data() + at, n);
        return v;
    };
    std::vector<std::string> names;
    if (d.size() < 64 || std::memcmp(d.data(), "\x7f" "ELF\x02\x01", 6) != 0) return names;  // 64-bit little-endian
    const uint64_t shoff = get(0x28, 8), shentsize = get(0x3a, 2), shnum = get(0x3c, 2), shstrndx = get(0x3e, 2);
    const uint64_t strtab = get(shoff + shstrndx * shentsize + 0x18, 8);
    for (uint64_t k = 0; k < shnum; ++k) {
        const uint64_t name = get(shoff + k * shentsize, 4);
        if (strtab + name < d.size()) names.emplace_back(d.data() + strtab + name);
    }
    return names;
}

const char *const library_files[] = {
    "plinq~.pd_linux", "zurodor~.pd_linux", "plinq~-help.pd", "zurodor~-help.pd", "zurodor.poly~.pd",
    "zurodor.poly~-help.pd", "zurodor.poly-voice~.pd", "zurodor.poly-voice~-help.pd", "zurodor.poly-notes.pd_linux",
    "zurodor.poly-notes-help.pd", "examples/rain-and-marimba.pd", "plinq-zurodor-meta.pd", "LICENSE", "README.txt"};

// The package: named by the project's version, with its bare hash beside it,
// unpacking into one folder with everything; the binaries stripped, each
// exporting its setup function alone; Pd run with that folder on its path
// creates both objects and the abstraction and opens every patch cleanly.
TEST(Package, UnpacksIntoAFolderThatPdUses) {
    if (!pd_available()) GTEST_SKIP() << "Pd is not installed (" << PD_EXECUTABLE << ")";
    if (!both_built()) GTEST_SKIP() << "the library needs both externals";
    const fs::path dir = work_root / "package";
    fs::remove_all(dir);
    fs::create_directories(dir);
    const pdtest::Run pack = pdtest::run({PROJECT_SOURCE_DIR "/scripts/package-pd.sh", PROJECT_BINARY_DIR, (dir / "out").string()});
    ASSERT_EQ(pack.status, 0) << describe(pack);

    std::vector<fs::path> deks;
    for (const auto &e : fs::directory_iterator(dir / "out"))
        if (e.path().extension() == ".dek") deks.push_back(e.path());
    ASSERT_EQ(deks.size(), 1u);
    const std::string name = deks[0].filename().string();
    EXPECT_TRUE(name.starts_with(std::string("plinq-zurodor[v") + PROJECT_VERSION + "](Linux-")) << name;
    EXPECT_TRUE(name.ends_with("-32).dek")) << name;

    const fs::path sum = dir / "sum.txt";
    ASSERT_EQ(pdtest::run({"sha256sum", deks[0].string()}, sum).status, 0);
    std::string want, stored;
    std::ifstream(sum) >> want;
    std::ifstream(deks[0].string() + ".sha256") >> stored;
    EXPECT_EQ(stored, want);

    const fs::path unpacked = dir / "unpacked";
    fs::create_directories(unpacked);
    const pdtest::Run unzip =
        pdtest::run({CMAKE_COMMAND, "-E", "chdir", unpacked.string(), CMAKE_COMMAND, "-E", "tar", "xf", deks[0].string()});
    ASSERT_EQ(unzip.status, 0) << describe(unzip);
    std::vector<fs::path> top;
    for (const auto &e : fs::directory_iterator(unpacked)) top.push_back(e.path().filename());
    ASSERT_EQ(top, std::vector<fs::path>{"plinq-zurodor"});
    const fs::path lib = unpacked / "plinq-zurodor";
    for (const char *f : library_files) EXPECT_TRUE(fs::exists(lib / f)) << f;
    for (const auto &e : fs::directory_iterator(lib))
        EXPECT_NE(e.path().extension(), ".so") << "a host plug-in where Pd looks: " << e.path();
    std::ifstream licence(lib / "LICENSE");
    std::string first;
    std::getline(licence, first);
    EXPECT_EQ(first, "BSD 3-Clause License");
    std::ifstream meta(lib / "plinq-zurodor-meta.pd");
    const std::string meta_text((std::istreambuf_iterator<char>(meta)), std::istreambuf_iterator<char>());
    EXPECT_NE(meta_text.find("LICENSE BSD-3-Clause"), std::string::npos);
    EXPECT_NE(meta_text.find(std::string("VERSION ") + PROJECT_VERSION), std::string::npos);

    // Pd's loader names the setup of a name with '.' or '-' by the hex codes.
    const std::pair<const char *, const char *> binaries[] = {{"plinq~", "plinq_tilde_setup"},
                                                              {"zurodor~", "zurodor_tilde_setup"},
                                                              {"zurodor.poly-notes", "setup_zurodor0x2epoly0x2dnotes"}};
    for (const auto &[object, setup] : binaries) {
        const fs::path bin = lib / (std::string(object) + ".pd_linux");
        const auto sections = elf_sections(bin);
        ASSERT_FALSE(sections.empty()) << bin << " is no ELF file";
        for (const std::string &s : sections)
            EXPECT_TRUE(s != ".symtab" && !s.starts_with(".debug")) << bin << " keeps " << s;
        EXPECT_EQ(symbols::nm({"-D", "--defined-only"}, bin), std::vector<std::string>{setup});
    }
    // The package manager's search by object name reads the objects list beside the .dek.
    std::ifstream listed(deks[0].string() + ".txt");
    std::set<std::string> names;
    for (std::string line; std::getline(listed, line);) names.insert(line.substr(0, line.find('\t')));
    EXPECT_EQ(names, (std::set<std::string>{"plinq~", "zurodor~", "zurodor.poly~"}));

    // A patch of the three objects, then every shipped patch, from the folder alone.
    const fs::path objects = dir / "objects.pd";
    std::ofstream(objects) << "#N canvas 0 0 300 200 12;\n#X obj 10 10 plinq~;\n#X obj 10 40 zurodor~;\n"
                              "#X obj 10 70 zurodor.poly~ 3;\n";
    std::vector<fs::path> patches{objects};
    for (const char *f : library_files)
        if (fs::path(f).extension() == ".pd" && std::string(f) != "zurodor.poly-voice~.pd") patches.push_back(lib / f);
    const fs::path quit = dir / "quit.pd";
    std::ofstream(quit) << "#N canvas 0 0 300 200 10;\n#X obj 10 10 loadbang;\n#X msg 10 40 \\; pd dsp 1;\n"
                           "#X obj 100 40 del 200;\n#X msg 100 70 \\; pd quit;\n#X connect 0 0 1 0;\n"
                           "#X connect 0 0 2 0;\n#X connect 2 0 3 0;\n";
    patches.push_back(quit);
    const pdtest::Run r = pdtest::run_pd(44100.0, {lib}, patches);
    EXPECT_EQ(r.status, 0) << describe(r);
    EXPECT_TRUE(r.error_lines.empty()) << describe(r);

    // The example finds the library from its own folder, with nothing on the path.
    const pdtest::Run alone = pdtest::run_pd(44100.0, {}, {lib / "examples/rain-and-marimba.pd", quit});
    EXPECT_EQ(alone.status, 0) << describe(alone);
    EXPECT_TRUE(alone.error_lines.empty()) << describe(alone);
}

}  // namespace
