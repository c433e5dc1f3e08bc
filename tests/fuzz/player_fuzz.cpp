// Fuzz target: render's player, its event timing and its signal sources,
// through the probe~ plug-in, whose outlets repeat what reaches its inlets.
// Fuzzed: the rate (1 to 2^24 Hz), the vector length (1 to 65536), the
// length (up to 8191 frames) and events at any finite time >= 0: numbers,
// "mark" messages, sig~, line~, readsf~ of files shorter and longer than a
// read chunk (one empty), disconnect, on either inlet.
//
// Properties, for every input:
// - every frame is delivered once, in order, in pieces of one vector (the
//   last one short), and no more;
// - each event acts just before the vector floor(t * rate / (1000 * vector))
//   and events at one time act in their order; events past the end are
//   ignored and counted;
// - what each inlet receives is its source sample for sample: sig~'s value,
//   line~'s FROM + (TO - FROM) * min(j, N) / N, the file's frames then zeros,
//   or the stored number when nothing is connected;
// - no crash, sanitizer report or host fault.
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "render_play.h"
#include "runtime.h"
#include "sound_file.h"

namespace {

namespace fs = std::filesystem;
using Kind = render::Event::Kind;

// Ramp files: frame j holds j + 1, so every sample shows where it came from.
const int64_t kFileFrames[] = {3000, 20000, 0};

struct Files {
    fuzz::TempDir dir{"player-fuzz"};
    std::shared_ptr<render::SoundIn> sound[3];
    Files() {
        for (int k = 0; k < 3; ++k) {
            const std::string name = std::to_string(k) + ".wav";
            std::vector<float> ramp(static_cast<std::size_t>(kFileFrames[k]));
            for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(i + 1);
            fuzz::write_wav(dir.path / name, 1, ramp);
            sound[k] = render::SoundFile::open(dir.path / name, name);
            FUZZ_CHECK(sound[k]->frames() == kFileFrames[k]);
        }
    }
};

const Files &files() {
    static const Files f;
    return f;
}

standin::Plugin &probe() {
    static std::unique_ptr<standin::Plugin> p = [] {
        standin::runtime().set_echo(false);
        std::string error;
        auto loaded = standin::Plugin::load(PROBE_FILE, error);
        FUZZ_CHECK(loaded != nullptr);
        return loaded;
    }();
    return *p;
}

// The model of what probe~ shows: per inlet, a source or the stored number.
struct Expect {
    const render::Event *source[2] = {nullptr, nullptr};
    int64_t start[2] = {0, 0};
    float slot[2] = {0.0f, 0.0f};
    int file[2] = {0, 0};

    float at(int k, int64_t i, double rate) const {
        const render::Event *e = source[k];
        if (!e) return slot[k];
        const int64_t j = i - start[k];
        switch (e->kind) {
            case Kind::sig: return static_cast<float>(e->number);
            case Kind::line: {
                const int64_t n = std::max<int64_t>(1, std::llround(e->line_ms * rate / 1000.0));
                return static_cast<float>(e->number + (e->to - e->number) * static_cast<double>(std::min(j, n)) /
                                                          static_cast<double>(n));
            }
            default: return j < kFileFrames[file[k]] ? static_cast<float>(j + 1) : 0.0f;
        }
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
    files();
    standin::Runtime &host = standin::runtime();
    // The host keeps every console line; one input's worth is enough.
    host.clear_console();
    fuzz::Bytes in(data, size);
    render::Settings s;
    s.rate = 1.0 + static_cast<double>(in.take<uint32_t>() % 16777216u);
    s.vector = 1 + static_cast<int32_t>(in.take<uint16_t>());
    s.frames = in.take<uint16_t>() % 8192;
    const double length_ms = static_cast<double>(s.frames) * 1000.0 / s.rate;

    std::vector<render::Event> events;
    while (!in.empty() && events.size() < 256) {
        const uint8_t kind = in.byte();
        render::Event e;
        e.where = "fuzz:" + std::to_string(events.size() + 1);
        e.inlet = (kind >> 4) & 1;
        // Mostly within the render, a little past it; or any double.
        e.time_ms = (kind & 0x80) ? in.take<double>() : in.take<uint16_t>() / 64000.0 * length_ms;
        if (!std::isfinite(e.time_ms) || e.time_ms < 0.0) continue;
        switch (kind % 6) {
            case 0:
                e.kind = Kind::number;
                e.number = static_cast<double>(events.size() + 1);
                break;
            case 1:
                e.kind = Kind::message;
                e.name = "mark";
                e.args.resize(in.byte() % 4);
                break;
            case 2: {
                e.kind = Kind::sig;
                const float v = in.take<float>();
                if (!std::isfinite(v)) continue;
                e.number = v;
                break;
            }
            case 3: {
                e.kind = Kind::line;
                const float from = in.take<float>(), to = in.take<float>();
                if (!std::isfinite(from) || !std::isfinite(to)) continue;
                e.number = from;
                e.to = to;
                e.line_ms = in.take<uint16_t>() / 16.0;
                break;
            }
            case 4:
                e.kind = Kind::readsf;
                e.sound = files().sound[in.byte() % 3];
                break;
            default: e.kind = Kind::disconnect; break;
        }
        events.push_back(std::move(e));
    }
    render::order_events(events);  // stable: the model below follows the same order

    auto inst = probe().create();
    FUZZ_CHECK(inst != nullptr);
    render::check_events(events, *inst, s);

    const int64_t vectors = (s.frames + s.vector - 1) / s.vector;
    Expect x;
    std::size_t next = 0, ignored = 0, delivered = 0;
    std::vector<std::pair<int64_t, const render::Event *>> landing;
    for (const render::Event &e : events) {
        const double v = std::floor(e.time_ms * s.rate / (1000.0 * s.vector));
        if (v < static_cast<double>(vectors))
            landing.emplace_back(static_cast<int64_t>(v), &e);
        else
            ++ignored;
    }
    int64_t frame = 0;
    const auto sink = [&](const float *interleaved, int64_t n) {
        const int64_t v = frame / s.vector;
        FUZZ_CHECK(frame % s.vector == 0);
        FUZZ_CHECK(n == std::min<int64_t>(s.vector, s.frames - frame));
        FUZZ_CHECK(n > 0);
        for (; next < landing.size() && landing[next].first == v; ++next) {
            const render::Event &e = *landing[next].second;
            switch (e.kind) {
                case Kind::number: x.slot[e.inlet] = static_cast<float>(e.number); break;
                case Kind::message: x.slot[1] = static_cast<float>(e.args.size()); break;
                case Kind::disconnect: x.source[e.inlet] = nullptr; break;
                default:
                    x.source[e.inlet] = &e;
                    x.start[e.inlet] = v * s.vector;
                    if (e.kind == Kind::readsf)
                        for (int f = 0; f < 3; ++f)
                            if (e.sound == files().sound[f]) x.file[e.inlet] = f;
            }
        }
        FUZZ_CHECK(next == landing.size() || landing[next].first > v);
        for (int64_t i = 0; i < n; ++i)
            for (int k = 0; k < 2; ++k) {
                const float want = x.at(k, frame + i, s.rate);
                const float got = interleaved[2 * i + k];
                FUZZ_CHECK(std::memcmp(&want, &got, sizeof got) == 0);
            }
        frame += n;
        delivered += static_cast<std::size_t>(n);
    };
    const render::Outcome out = render::play(*inst, events, s, sink);
    FUZZ_CHECK(frame == s.frames);
    FUZZ_CHECK(delivered == static_cast<std::size_t>(s.frames));
    FUZZ_CHECK(next == landing.size());
    FUZZ_CHECK(out.ignored_events == ignored);
    inst.reset();
    FUZZ_CHECK(host.faults().empty());
    return 0;
}
