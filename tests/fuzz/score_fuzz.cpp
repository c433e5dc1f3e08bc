// Fuzz target: render's score reader, on any bytes as a score file.
//
// Properties, for every input:
// - reading either gives events or throws InputError, nothing else, and never
//   crashes, leaks or trips a sanitizer;
// - an error is one short line without control bytes that starts "fuzz.txt:LINE: ";
// - every event is in range: time finite and >= 0, inlet >= 0, numbers and
//   message arguments finite 32-bit floats, at most 32767 arguments, line~
//   ends finite as floats and its time finite and >= 0, readsf~ with its file;
// - ordering by time is stable, and reading the same bytes twice gives the
//   same events.
// readsf~ paths resolve in a private folder holding a mono and a stereo file,
// a link and a folder; inputs with a '/' are skipped so no path leaves it.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "score.h"
#include "sound_file.h"

namespace {

namespace fs = std::filesystem;

struct Sandbox {
    fuzz::TempDir dir{"score-fuzz"};
    Sandbox() {
        fuzz::write_wav(dir.path / "m.wav", 1, std::vector<float>(100, 0.25f));
        fuzz::write_wav(dir.path / "s.wav", 2, std::vector<float>(20, 0.25f));
        fs::create_symlink("m.wav", dir.path / "l.wav");
        fs::create_directory(dir.path / "d");
    }
};

const Sandbox &sandbox() {
    static const Sandbox s;
    return s;
}

bool float_exact(double x) { return std::isfinite(x) && static_cast<double>(static_cast<float>(x)) == x; }

int line_of(const std::string &where) { return std::atoi(where.c_str() + where.rfind(':') + 1); }

void check_event(const render::Event &e, int lines) {
    using K = render::Event::Kind;
    FUZZ_CHECK(e.where.str().rfind("fuzz.txt:", 0) == 0);
    FUZZ_CHECK(line_of(e.where) >= 1 && line_of(e.where) <= lines);
    FUZZ_CHECK(std::isfinite(e.time_ms) && e.time_ms >= 0.0);
    FUZZ_CHECK(e.inlet >= 0);
    switch (e.kind) {
        case K::number: FUZZ_CHECK(float_exact(e.number)); break;
        case K::sig: FUZZ_CHECK(std::isfinite(e.number) && std::isfinite(static_cast<float>(e.number))); break;
        case K::line:
            FUZZ_CHECK(std::isfinite(static_cast<float>(e.number)) && std::isfinite(static_cast<float>(e.to)));
            FUZZ_CHECK(std::isfinite(e.number) && std::isfinite(e.to));
            FUZZ_CHECK(std::isfinite(e.line_ms) && e.line_ms >= 0.0);
            break;
        case K::readsf: FUZZ_CHECK(e.sound != nullptr && e.sound->frames() == 100); break;
        case K::message:
            FUZZ_CHECK(!e.name.empty());
            FUZZ_CHECK(e.args.size() <= render::kMaxMessageArgs);
            for (const render::MessageArg &a : e.args) FUZZ_CHECK(!a.is_number || float_exact(a.number));
            break;
        default: break;
    }
}

std::vector<render::Event> read(const std::string &text, std::string &error) {
    std::istringstream in(text);
    try {
        return render::read_score(in, "fuzz.txt", sandbox().dir.path, render::SoundFile::open);
    } catch (const render::InputError &e) {
        error = e.what();
    } catch (...) {
        fuzz::fail("an exception other than InputError", __FILE__, __LINE__);
    }
    return {};
}

bool same(const render::Event &a, const render::Event &b) {
    const auto bits = [](double x) { return std::isnan(x) ? 0 : x; };
    if (a.kind != b.kind || a.where != b.where || a.inlet != b.inlet || a.integer != b.integer || a.name != b.name ||
        a.args.size() != b.args.size() || a.sound != b.sound)
        return false;
    return bits(a.time_ms) == bits(b.time_ms) && bits(a.number) == bits(b.number) && bits(a.to) == bits(b.to) &&
           bits(a.line_ms) == bits(b.line_ms);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);
    if (text.find('/') != std::string::npos) return 0;
    int lines = 1;
    for (char c : text) lines += c == '\n';

    std::string error;
    std::vector<render::Event> events = read(text, error);
    if (!error.empty()) {
        FUZZ_CHECK(events.empty());
        FUZZ_CHECK(error.rfind("fuzz.txt:", 0) == 0);
        FUZZ_CHECK(line_of(error.substr(0, error.find(':', 9))) >= 1);
        FUZZ_CHECK(line_of(error.substr(0, error.find(':', 9))) <= lines);
        FUZZ_CHECK(error.size() <= 400);
        for (unsigned char c : error) FUZZ_CHECK(c >= 0x20 && c != 0x7F);
        return 0;
    }
    for (const render::Event &e : events) check_event(e, lines);

    std::string again_error;
    const std::vector<render::Event> again = read(text, again_error);
    FUZZ_CHECK(again_error.empty() && again.size() == events.size());
    for (std::size_t k = 0; k < events.size(); ++k) FUZZ_CHECK(same(events[k], again[k]));

    render::order_events(events);
    for (std::size_t k = 1; k < events.size(); ++k) {
        FUZZ_CHECK(events[k - 1].time_ms <= events[k].time_ms);
        if (events[k - 1].time_ms == events[k].time_ms)
            FUZZ_CHECK(line_of(events[k - 1].where) < line_of(events[k].where));
    }
    return 0;
}
