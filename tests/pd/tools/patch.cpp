// patch: the Pd patch of a score (see patch.h). Events reach the object from
// one [delay] per distinct time, fanned out in line order by a [trigger];
// signals are connected and disconnected by messages to the patch's canvas.
#include "patch.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <stdexcept>

#include <sndfile.h>

#include "sound_in.h"

namespace pdtest {
namespace {

std::string double_bits(double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    char text[24];
    std::snprintf(text, sizeof text, "x%016" PRIx64, bits);
    return text;
}

// These four characters have a meaning of their own in Pd's file syntax. A backslash keeps them
// literal, so a;b is written as a\;b and does not end the line early.
std::string escaped(const std::string &word) {
    std::string out;
    for (char c : word) {
        if (c == ',' || c == ';' || c == '$' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

// The samples as render read them, for test_file~ to read back.
void write_mono(const std::string &file, const std::vector<float> &samples, double rate) {
    SF_INFO info{};
    info.samplerate = static_cast<int>(rate);
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE *f = sf_open(file.c_str(), SFM_WRITE, &info);
    if (!f) throw std::runtime_error(file + ": " + sf_strerror(nullptr));
    const sf_count_t n = static_cast<sf_count_t>(samples.size());
    // The result is kept until the file is closed, so a short write still releases the handle
    // before the exception leaves.
    const bool ok = sf_writef_float(f, samples.data(), n) == n;
    sf_close(f);
    if (!ok) throw std::runtime_error(file + ": cannot be written");
}

// Pd numbers the objects of a canvas by their order in the file, and connect lines refer to those
// numbers. add returns that number, so each object must be created through it. Connections collect
// in a stream of their own because they may only follow the objects they name.
struct Builder {
    std::ostringstream objects, lines;
    int count = 0;
    int add(const std::string &text, bool message = false) {
        // Boxes are laid out eight to a row: number 9 lands in column 1 of row 1, at x 100 and y
        // 40.
        objects << "#X " << (message ? "msg" : "obj") << " " << 10 + (count % 8) * 90 << " " << 10 + (count / 8) * 30
                << " " << text << ";\n";
        return count++;
    }
    void connect(int from, int outlet, int to, int inlet) {
        lines << "#X connect " << from << " " << outlet << " " << to << " " << inlet << ";\n";
    }
};

}  // namespace

// Nine significant digits are enough to tell any two 32-bit floats apart. The value is rounded to
// float first, so 0.1 gives 0.100000001, which reads back as the same float.
std::string float_text(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", static_cast<double>(static_cast<float>(value)));
    return text;
}

// Works in two passes. The first turns each event into a message box, creating signal sources as
// it goes; the second groups events by time and wires them to delays. Sorting must come first,
// because both the tracking of connected sources and the grouping assume delivery order.
std::string make_patch(std::vector<Event> events, const PatchOptions &o) {
    render::order_events(events);
    const std::string canvas = "pd-" + std::filesystem::path(o.patch_file).filename().string();
    Builder b;
    const int object = b.add(escaped(o.object));
    const int recorder = b.add("test_rec~ " + escaped(o.record_file) + " " + std::to_string(o.frames) + " " +
                               std::to_string(o.outlets));
    for (int k = 0; k < o.outlets; ++k) b.connect(object, k, recorder, k);
    const int load = b.add("loadbang");
    const int start = b.add("t b b");
    // A trigger fires its right outlet first, so DSP is switched on through outlet 1 before outlet
    // 0 starts the delays. All delays start at the same logical time and therefore share one time
    // origin.
    b.connect(load, 0, start, 0);
    b.connect(start, 1, b.add("\\; pd dsp 1", true), 0);
    // Quitting waits 50 ms beyond the recorded span, so that the recorder can receive its last
    // frames: 44100 frames at 44100 Hz give 1050 ms.
    const double end_ms = static_cast<double>(o.frames) * 1000.0 / o.rate + 50.0;
    const int quit = b.add("del " + float_text(end_ms));
    b.connect(start, 0, quit, 0);
    b.connect(quit, 0, b.add("\\; pd quit", true), 0);

    // Each event's action, in order; the signal sources are objects of the patch.
    std::map<int32_t, int> source_at;  // inlet -> source object connected there
    // This list and action_inlet get exactly one entry per event, so index k means the same event
    // in all three.
    std::vector<std::pair<int, bool>> actions;  // object, whether its output goes to the object's inlet
    std::vector<int32_t> action_inlet;
    for (const Event &e : events) {
        std::string text;
        bool to_object = false;
        // Appends the disconnect for whatever source the preceding events left on this inlet, and
        // nothing if the inlet is free. It has to run before plug, which overwrites the map entry;
        // otherwise the old source would stay connected and Pd would sum both signals.
        const auto unplug = [&] {
            if (auto it = source_at.find(e.inlet); it != source_at.end()) {
                text += " \\; " + canvas + " disconnect " + std::to_string(it->second) + " 0 " +
                        std::to_string(object) + " " + std::to_string(e.inlet);
                source_at.erase(it);
            }
        };
        const auto plug = [&](int source) {
            text += " \\; " + canvas + " connect " + std::to_string(source) + " 0 " + std::to_string(object) + " " +
                    std::to_string(e.inlet);
            source_at[e.inlet] = source;
        };
        switch (e.kind) {
            case Event::Kind::number: text = float_text(e.number); to_object = true; break;
            case Event::Kind::integer: text = "int " + std::to_string(e.integer); to_object = true; break;
            case Event::Kind::bang: text = "bang"; to_object = true; break;
            case Event::Kind::message:
                text = escaped(e.name);
                for (const render::MessageArg &a : e.args) text += " " + (a.is_number ? float_text(a.number) : escaped(a.symbol));
                to_object = true;
                break;
            case Event::Kind::sig: {
                const int source = b.add("sig~ " + float_text(e.number));
                unplug();
                plug(source);
                break;
            }
            case Event::Kind::line: {
                // b.count is the number the next add will hand out, so the name is unique within
                // the patch. It must be read before that add.
                const std::string name = "src" + std::to_string(b.count);
                const int source = b.add("test_line~ " + name + " " + double_bits(e.number) + " " + double_bits(e.to) +
                                         " " + double_bits(e.line_ms));
                // Start, disconnect and connect share one message box, so they happen at the same
                // logical time, between two DSP blocks.
                text = " \\; " + name + " start";
                unplug();
                plug(source);
                break;
            }
            case Event::Kind::readsf: {
                const std::string name = "src" + std::to_string(b.count);
                const std::string file = (std::filesystem::path(o.source_dir) / (name + ".wav")).string();
                std::vector<float> samples(static_cast<std::size_t>(e.sound->frames()));
                e.sound->read(0, samples.data(), e.sound->frames());
                write_mono(file, samples, o.rate);
                const int source = b.add("test_file~ " + name + " " + escaped(file));
                text = " \\; " + name + " start";
                unplug();
                plug(source);
                break;
            }
            case Event::Kind::disconnect: unplug(); break;
        }
        // A disconnect on an inlet without a source produces no text. It is marked -1 and gets no
        // box, but keeps its place in the lists.
        if (text.empty()) {
            actions.push_back({-1, false});
        } else {
            actions.push_back({b.add(text, true), to_object});
        }
        action_inlet.push_back(e.inlet);
    }

    // One [delay] per time; a [trigger] fires right to left, so the first
    // event of a time hangs on its last outlet.
    for (size_t i = 0; i < events.size();) {
        // Sorting has put equal times side by side, so the group is the run i to j - 1. Times are
        // compared exactly, before float_text rounds them.
        size_t j = i;
        while (j < events.size() && events[j].time_ms == events[i].time_ms) ++j;
        const int del = b.add("del " + float_text(events[i].time_ms));
        b.connect(start, 0, del, 0);
        std::string t = "t";
        // Events without an action get an outlet too, which keeps the index j - 1 - k valid. For
        // events 4, 5 and 6 the outlets are 2, 1 and 0, and outlet 2 fires first.
        for (size_t k = i; k < j; ++k) t += " b";
        const int trig = b.add(t);
        b.connect(del, 0, trig, 0);
        for (size_t k = i; k < j; ++k) {
            const auto [action, to_object] = actions[k];
            if (action < 0) continue;
            b.connect(trig, static_cast<int>(j - 1 - k), action, 0);
            // Only plain values and messages need a cable to the object; boxes that begin with a
            // semicolon address their receivers by name.
            if (to_object) b.connect(action, 0, object, action_inlet[k]);
        }
        i = j;
    }
    return "#N canvas 0 0 800 600 10;\n" + b.objects.str() + b.lines.str();
}

}  // namespace pdtest
