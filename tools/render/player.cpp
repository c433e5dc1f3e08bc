// The render loop: events before their vector, "dsp" again after a change of
// connections, the inlets' signals, one perform per vector.
#include "player.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

#include "checks.h"
#include "sound_in.h"
#include "sources.h"

namespace render {

namespace {

// Frames of a file read at a time: few reads, little memory, whatever the file's length.
constexpr int64_t kReadChunk = 16384;

// What feeds one inlet; `start` is the first sample index of the vector at
// which the connecting event landed.
struct Source {
    // The defaults describe an unconnected inlet, so assigning Source{} is enough to clear one.
    Event::Kind kind = Event::Kind::disconnect;
    float value = 0.0f;
    double from = 0.0, to = 0.0;
    int64_t length = 1;  // line~ samples
    int64_t start = 0;
    std::shared_ptr<SoundIn> sound;
    std::vector<float> chunk;  // readsf~: frames [chunk_first, chunk_first + chunk.size())
    int64_t chunk_first = 0;

    bool connected() const { return kind != Event::Kind::disconnect; }

    // The inlet's samples for the vector starting at `first_sample`.
    void fill(int64_t first_sample, std::span<float> in) {
        for (std::size_t i = 0; i < in.size(); ++i) {
            // The position within the source, not within the render: with start 128, the fourth
            // sample of the vector at 192 has j = 67. It is never negative, because a source
            // starts no later than the vector being filled.
            const int64_t j = first_sample + static_cast<int64_t>(i) - start;
            switch (kind) {
                case Event::Kind::sig: in[i] = value; break;
                case Event::Kind::line: in[i] = line_value(from, to, length, j); break;
                case Event::Kind::readsf: in[i] = file_frame(j); break;
                default: in[i] = 0.0f; break;
            }
        }
    }

    float file_frame(int64_t j) {
        // Silence after the file's end. This test also keeps the chunk size below positive.
        if (j >= sound->frames()) return 0.0f;
        // Positions only move forward, so a refill starts at the first frame not yet held. A file
        // of 20000 frames is read as 16384 and then 3616.
        if (chunk.empty() || j < chunk_first || j >= chunk_first + static_cast<int64_t>(chunk.size())) {
            chunk.resize(static_cast<std::size_t>(std::min(kReadChunk, sound->frames() - j)));
            chunk_first = j;
            sound->read(j, chunk.data(), static_cast<int64_t>(chunk.size()));
        }
        return chunk[static_cast<std::size_t>(j - chunk_first)];
    }
};

// Rounds up, so a partial last vector counts: 100 frames in vectors of 64 need 2. Zero frames need
// none.
int64_t vectors_of(const Settings &s) { return (s.frames + s.vector - 1) / s.vector; }

// The vector an event reaches the object before, or -1 past the end.
int64_t vector_of(const Event &e, const Settings &s) {
    const double v = landing_vector(e.time_ms, s.rate, s.vector);
    // Compared as a double before the cast, since a very late event's vector might not fit an
    // int64_t.
    return v < static_cast<double>(vectors_of(s)) ? static_cast<int64_t>(v) : -1;
}

}  // namespace

// Reduces the live object to the plain description that the checks work on, and sends their
// warnings to standard error.
void check_events(const std::vector<Event> &events, const standin::Instance &inst, const Settings &s) {
    const standin::Class &c = inst.cls();
    ObjectShape shape{c.name, inst.inlets(), c.on_float != nullptr, c.on_int != nullptr, c.on_bang != nullptr, {}};
    // Only methods that take a free argument list are entered as messages.
    for (const hostcore::Method &m : c.messages)
        if (m.type == HOST_A_GIMME) shape.messages.insert(m.name);
    check_events(events, shape, s.rate, [](const std::string &line) { std::fprintf(stderr, "%s\n", line.c_str()); });
}

// The events must be sorted by time, since a single cursor walks them, and must outlive the call,
// since they are held by pointer. The sink gets interleaved frames, one vector at a time.
Outcome play(standin::Instance &inst, const std::vector<Event> &events, const Settings &s,
             const std::function<void(const float *, int64_t)> &sink) {
    const float sr = static_cast<float>(s.rate);
    const int32_t inlets = inst.inlets();
    const int32_t outlets = inst.outlets();
    const int64_t vectors = vectors_of(s);
    // At 0 dB the multiplication is skipped and the samples pass through unchanged; 20 dB would
    // give a factor of 10.
    const bool gained = s.gain_db != 0.0;
    const double gain = std::pow(10.0, s.gain_db / 20.0);

    Outcome out;
    out.peak.assign(static_cast<std::size_t>(outlets), 0.0);
    out.non_finite.assign(static_cast<std::size_t>(outlets), 0);

    // Events past the end are dropped here, with one warning for all.
    std::vector<std::pair<int64_t, const Event *>> timed;
    const Event *first_ignored = nullptr;
    for (const Event &e : events) {
        const int64_t v = vector_of(e, s);
        if (v >= 0) {
            timed.emplace_back(v, &e);
        } else {
            if (!first_ignored) first_ignored = &e;
            ++out.ignored_events;
        }
    }
    if (first_ignored)
        std::fprintf(stderr, "%s\n",
                     past_end_warning(*first_ignored, out.ignored_events, static_cast<double>(s.frames) / s.rate).c_str());

    std::vector<Source> sources(static_cast<std::size_t>(inlets));
    std::vector<int16_t> counts(static_cast<std::size_t>(inlets), 0);
    // Room for one full vector of every outlet, reused throughout.
    std::vector<float> frame_buf(static_cast<std::size_t>(s.vector) * static_cast<std::size_t>(outlets));
    std::vector<standin::Atom> atoms;
    {
        FlushScope audio(s.flush_denormals);
        // The object is first set up with no inlet connected; connections made by events at vector
        // 0 cause a second call before any perform.
        inst.dsp(sr, s.vector, counts);
    }

    std::size_t next = 0;
    for (int64_t v = 0; v < vectors; ++v) {
        const int64_t first_sample = v * s.vector;
        {
            FlushScope audio(s.flush_denormals);
            bool rewire = false;
            // Takes all events of this vector in their given order, so they reach the object
            // before its perform.
            for (; next < timed.size() && timed[next].first == v; ++next) {
                const Event &e = *timed[next].second;
                switch (e.kind) {
                    case Event::Kind::number: inst.send_float(e.inlet, e.number); break;
                    case Event::Kind::integer: inst.send_int(e.inlet, e.integer); break;
                    case Event::Kind::bang: inst.send_bang(e.inlet); break;
                    case Event::Kind::message:
                        // The atoms borrow their symbol text from the event, which stays alive for
                        // the whole render.
                        atoms.clear();
                        for (const MessageArg &a : e.args) {
                            standin::Atom atom;
                            if (a.is_number) {
                                atom.number = a.number;
                            } else {
                                atom.type = standin::Atom::Type::symbol;
                                atom.symbol = a.symbol.c_str();
                            }
                            atoms.push_back(atom);
                        }
                        inst.send_message(e.name, atoms, e.inlet);
                        break;
                    // The remaining kinds change what feeds an inlet. None of them calls the
                    // object here; they only mark the connections as changed.
                    default: {
                        Source &src = sources[static_cast<std::size_t>(e.inlet)];
                        // Clearing first drops the old file's chunk, whose frames would otherwise
                        // be taken for the new file's.
                        src = Source{};
                        src.kind = e.kind;
                        // The source begins at the vector's first sample, even when the event's
                        // time lies inside a vector.
                        src.start = first_sample;
                        src.value = static_cast<float>(e.number);
                        src.from = e.number;
                        src.to = e.to;
                        if (e.kind == Event::Kind::line) src.length = line_length(e, s.rate);
                        src.sound = e.sound;
                        rewire = true;
                    }
                }
            }
            // One dsp call serves all the connection changes of this vector, and it has to come
            // before the perform that uses them.
            if (rewire) {
                for (int32_t k = 0; k < inlets; ++k)
                    counts[static_cast<std::size_t>(k)] = sources[static_cast<std::size_t>(k)].connected() ? 1 : 0;
                inst.dsp(sr, s.vector, counts);
            }
        }

        // Unconnected inlets are filled too, with zeros, so no samples of a removed source linger.
        // This runs outside the flush scope, which covers only the work with the object.
        for (int32_t k = 0; k < inlets; ++k) sources[static_cast<std::size_t>(k)].fill(first_sample, inst.inlet_vector(k));
        {
            FlushScope audio(s.flush_denormals);
            inst.perform();
        }

        // The object always performs a full vector, but the last one may be cut: of 100 frames at
        // vector 64, the second gives 36.
        const int64_t frames = std::min<int64_t>(s.vector, s.frames - first_sample);
        for (int32_t k = 0; k < outlets; ++k) {
            std::span<const float> o = inst.outlet_vector(k);
            for (int64_t i = 0; i < frames; ++i) {
                float x = o[static_cast<std::size_t>(i)];
                if (gained) x = static_cast<float>(x * gain);
                // Interleaved by frame: with 2 outlets, frame 3 of outlet 1 goes to index 7.
                frame_buf[static_cast<std::size_t>(i * outlets + k)] = x;
                // Judged after the gain, so the peak is that of the written samples. Non-finite
                // ones are counted apart, as one infinity would hide the real peak.
                if (!std::isfinite(x))
                    ++out.non_finite[static_cast<std::size_t>(k)];
                else
                    out.peak[static_cast<std::size_t>(k)] =
                        std::max(out.peak[static_cast<std::size_t>(k)], static_cast<double>(std::fabs(x)));
            }
        }
        // The next vector overwrites this buffer, so the sink must be done with it on return.
        sink(frame_buf.data(), frames);
    }
    return out;
}

}  // namespace render
