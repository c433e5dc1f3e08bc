// lv2play: the LV2 test host from the command line. Plays one plug-in of the
// build's bundles and writes its outputs as a sound file, as render does
// (float32 WAV for OUT.wav).
//
//   lv2play URI -o OUT.wav [-r RATE] [-n FRAMES] [-b BLOCK]... [--preroll FRAMES]
//           [--two-threads] [--flush-denormals] [--set SYMBOL=VALUE]...
//           [--control FRAME:SYMBOL=VALUE]... [--midi FRAME:HEXBYTES]...
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "lv2_session.h"
#include "sound_out.h"

namespace {

// Ends the program with status 2. Being noreturn, it lets the parsers below use their values after
// a check without an else branch.
[[noreturn]] void fail(const std::string &what) {
    std::fprintf(stderr, "lv2play: %s\n", what.c_str());
    std::exit(2);
}

// Accepts a whole number only if it fills the entire string: "64" passes, "64x" stops at `end` = 2
// and fails. Negative values pass, so callers check their own ranges.
int64_t integer(const std::string &s, const std::string &where) {
    size_t end = 0;
    long long v = 0;
    try {
        v = std::stoll(s, &end);
    } catch (const std::exception &) {
        // Text without digits and values out of range both throw, and both end up in the one error
        // message below.
        end = 0;
    }
    if (end == 0 || end != s.size()) fail(where + ": not a whole number: '" + s + "'");
    return v;
}

// Works like `integer`, but for floats. std::stof also reads "nan" and "inf", so such values can
// be sent to a port from the command line.
float number(const std::string &s, const std::string &where) {
    size_t end = 0;
    float v = 0.0f;
    try {
        v = std::stof(s, &end);
    } catch (const std::exception &) {
        end = 0;
    }
    if (end == 0 || end != s.size()) fail(where + ": not a number: '" + s + "'");
    return v;
}

// "SYMBOL=VALUE"
std::pair<std::string, float> assignment(const std::string &s, const std::string &where) {
    const size_t eq = s.find('=');
    // The name must not be empty, but the value may hold anything `number` accepts. The split is
    // at the first '='.
    if (eq == std::string::npos || eq == 0) fail(where + ": expected SYMBOL=VALUE, got '" + s + "'");
    return {s.substr(0, eq), number(s.substr(eq + 1), where)};
}

}  // namespace

int main(int argc, char **argv) {
    lv2test::Options o;
    std::vector<lv2test::Event> events;
    std::string out;
    o.frames = 44100;
    std::vector<uint32_t> blocks;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Takes the next argument and moves `i` past it, so the loop does not read an option's
        // value as an option.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) fail(a + ": needs a value");
            return argv[++i];
        };
        if (a == "-o") {
            out = value();
        } else if (a == "-r") {
            o.rate = static_cast<double>(integer(value(), a));
            if (o.rate < 1.0 || o.rate > 768000.0) fail("-r: a rate from 1 to 768000 Hz");
        } else if (a == "-n") {
            o.frames = integer(value(), a);
            if (o.frames < 0) fail("-n: a frame count of 0 or more");
        } else if (a == "-b") {
            const int64_t b = integer(value(), a);
            if (b < 1 || b > 65536) fail("-b: a block of 1 to 65536 frames");
            blocks.push_back(static_cast<uint32_t>(b));
        } else if (a == "--preroll") {
            o.preroll = integer(value(), a);
            if (o.preroll < 0) fail("--preroll: 0 or more frames");
        } else if (a == "--two-threads") {
            o.threads = lv2test::Threads::two;
        } else if (a == "--flush-denormals") {
            o.flush_denormals = true;
        } else if (a == "--set") {
            // `insert` keeps the first value if a symbol is set twice.
            o.controls.insert(assignment(value(), a));
        } else if (a == "--control" || a == "--midi") {
            const std::string v = value();
            const size_t colon = v.find(':');
            if (colon == std::string::npos) fail(a + ": expected FRAME:...");
            // The frame may be negative, which places the event in the pre-roll: "-64:gain=0" acts
            // 64 frames before recording starts.
            lv2test::Event e{integer(v.substr(0, colon), a), "", 0.0f, {}};
            const std::string rest = v.substr(colon + 1);
            if (a == "--control") {
                std::tie(e.symbol, e.value) = assignment(rest, a);
            } else {
                // Two digits make one byte: 903c64 becomes 0x90, 60, 100, a note-on for note 60 at
                // velocity 100.
                if (rest.empty() || rest.size() % 2) fail("--midi: bytes as pairs of hex digits, such as 903c64");
                for (size_t k = 0; k < rest.size(); k += 2) {
                    char *end = nullptr;
                    const std::string pair = rest.substr(k, 2);
                    const long b = std::strtol(pair.c_str(), &end, 16);
                    if (*end) fail("--midi: not hex: '" + pair + "'");
                    e.midi.push_back(static_cast<uint8_t>(b));
                }
            }
            events.push_back(e);
        } else if (o.uri.empty() && a[0] != '-') {
            o.uri = a;
        } else {
            fail("unknown option '" + a + "'");
        }
    }
    if (o.uri.empty() || out.empty()) fail("usage: lv2play URI -o OUT.wav [options]");
    // Sizes given with -b replace the default of 64 and are used in turn, in the order given.
    if (!blocks.empty()) o.blocks = blocks;

    const lv2test::Recording r = lv2test::run(o, events);
    if (!r.error.empty()) fail(r.error);
    // As render writes: a temporary of its own beside the target, renamed when complete.
    try {
        render::install_signal_cleanup(false);
        // Samples are interleaved, so 88200 of them on 2 channels are 44100 frames. A plug-in
        // without audio outputs would otherwise divide by zero.
        const int64_t n = r.channels ? static_cast<int64_t>(r.samples.size()) / r.channels : 0;
        auto file = render::Output::open(out, r.channels, static_cast<int>(o.rate), n);
        file->write(r.samples.data(), n);
        file->commit();
    } catch (const std::exception &e) {
        // `file` has already been destroyed by unwinding when this runs; `fail` calls std::exit,
        // which would not destroy it.
        fail(e.what());
    }
    return 0;
}
