// The render loop: events before their vector, "dsp" again after a change of
// connections, the inlets' signals, one perform per vector.
#include "player.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

#include "sources.h"

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#define RENDER_HAVE_MXCSR 1
#endif

namespace render {

namespace {

// Flush-to-zero (bit 15) and denormals-are-zero (bit 6).
constexpr unsigned kFtzDaz = 0x8040u;

// What feeds one inlet; `start` is the first sample index of the vector at
// which the connecting event landed.
struct Source {
    Event::Kind kind = Event::Kind::disconnect;
    float value = 0.0f;
    double from = 0.0, to = 0.0;
    int64_t length = 1;  // line~ samples
    int64_t start = 0;
    std::shared_ptr<const std::vector<float>> samples;

    bool connected() const { return kind != Event::Kind::disconnect; }

    float at(int64_t sample) const {
        const int64_t j = sample - start;
        switch (kind) {
            case Event::Kind::sig: return value;
            case Event::Kind::line: return line_value(from, to, length, j);
            case Event::Kind::readsf:
                return j < static_cast<int64_t>(samples->size()) ? (*samples)[static_cast<std::size_t>(j)] : 0.0f;
            default: return 0.0f;
        }
    }
};

// A line~ time too long for a sample count is refused.
int64_t line_length(const Event &e, double rate) {
    const int64_t n = line_samples(e.line_ms, rate);
    if (n < 0) throw InputError(e.where, "line~ time is too long");
    return n;
}

int64_t vectors_of(const Settings &s) { return (s.frames + s.vector - 1) / s.vector; }

// The vector an event reaches the object before, or -1 past the end.
int64_t vector_of(const Event &e, const Settings &s) {
    const double v = landing_vector(e.time_ms, s.rate, s.vector);
    return v < static_cast<double>(vectors_of(s)) ? static_cast<int64_t>(v) : -1;
}

}  // namespace

FlushScope::FlushScope(bool on) : on_(on) {
#ifdef RENDER_HAVE_MXCSR
    if (on_) {
        saved_ = _mm_getcsr();
        _mm_setcsr(saved_ | kFtzDaz);
    }
#endif
}

FlushScope::~FlushScope() {
#ifdef RENDER_HAVE_MXCSR
    if (on_) _mm_setcsr(saved_);
#endif
}

bool FlushScope::supported() {
#ifdef RENDER_HAVE_MXCSR
    return true;
#else
    return false;
#endif
}

void check_events(const std::vector<Event> &events, const standin::Instance &inst, const Settings &s) {
    const standin::Class &c = inst.cls();
    for (const Event &e : events) {
        if (e.inlet >= inst.inlets())
            throw InputError(e.where, "inlet " + std::to_string(e.inlet) + " does not exist (" + c.name + " has " +
                                          std::to_string(inst.inlets()) + ")");
        switch (e.kind) {
            case Event::Kind::number:
                if (!c.on_float) throw InputError(e.where, c.name + " takes no numbers");
                break;
            case Event::Kind::integer:
                if (!c.on_int)
                    std::fprintf(stderr, "%s: warning: %s has no method for int\n", e.where.c_str(), c.name.c_str());
                break;
            case Event::Kind::bang:
                if (!c.on_bang)
                    std::fprintf(stderr, "%s: warning: %s has no method for bang\n", e.where.c_str(), c.name.c_str());
                break;
            case Event::Kind::message: {
                auto it = c.messages.find(e.name);
                if (it == c.messages.end() || it->second.type != HOST_A_GIMME)
                    throw InputError(e.where, c.name + " has no message '" + e.name + "'");
                break;
            }
            case Event::Kind::line: line_length(e, s.rate); break;
            default: break;
        }
    }
}

Outcome play(standin::Instance &inst, const std::vector<Event> &events, const Settings &s,
             const std::function<void(const float *, int64_t)> &sink, const std::function<bool()> &interrupted) {
    const float sr = static_cast<float>(s.rate);
    const int32_t inlets = inst.inlets();
    const int32_t outlets = inst.outlets();
    const int64_t vectors = vectors_of(s);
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
        std::fprintf(
            stderr,
            "%s: warning: %zu event(s) from %.17g ms on lie past the end of the render (%.17g s) and are ignored\n",
            first_ignored->where.c_str(), out.ignored_events, first_ignored->time_ms,
            static_cast<double>(s.frames) / s.rate);

    std::vector<Source> sources(static_cast<std::size_t>(inlets));
    std::vector<int16_t> counts(static_cast<std::size_t>(inlets), 0);
    std::vector<float> frame_buf(static_cast<std::size_t>(s.vector) * static_cast<std::size_t>(outlets));
    std::vector<standin::Atom> atoms;
    {
        FlushScope audio(s.flush_denormals);
        inst.dsp(sr, s.vector, counts);
    }

    std::size_t next = 0;
    for (int64_t v = 0; v < vectors; ++v) {
        const int64_t first_sample = v * s.vector;
        {
            FlushScope audio(s.flush_denormals);
            bool rewire = false;
            for (; next < timed.size() && timed[next].first == v; ++next) {
                const Event &e = *timed[next].second;
                switch (e.kind) {
                    case Event::Kind::number: inst.send_float(e.inlet, e.number); break;
                    case Event::Kind::integer: inst.send_int(e.inlet, e.integer); break;
                    case Event::Kind::bang: inst.send_bang(e.inlet); break;
                    case Event::Kind::message:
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
                    default: {
                        Source &src = sources[static_cast<std::size_t>(e.inlet)];
                        src = Source{};
                        src.kind = e.kind;
                        src.start = first_sample;
                        src.value = static_cast<float>(e.number);
                        src.from = e.number;
                        src.to = e.to;
                        if (e.kind == Event::Kind::line) src.length = line_length(e, s.rate);
                        src.samples = e.samples;
                        rewire = true;
                    }
                }
            }
            if (rewire) {
                for (int32_t k = 0; k < inlets; ++k)
                    counts[static_cast<std::size_t>(k)] = sources[static_cast<std::size_t>(k)].connected() ? 1 : 0;
                inst.dsp(sr, s.vector, counts);
            }
        }

        for (int32_t k = 0; k < inlets; ++k) {
            const Source &src = sources[static_cast<std::size_t>(k)];
            std::span<float> in = inst.inlet_vector(k);
            if (!src.connected()) {
                std::fill(in.begin(), in.end(), 0.0f);
                continue;
            }
            for (std::size_t i = 0; i < in.size(); ++i) in[i] = src.at(first_sample + static_cast<int64_t>(i));
        }
        {
            FlushScope audio(s.flush_denormals);
            inst.perform();
        }

        const int64_t frames = std::min<int64_t>(s.vector, s.frames - first_sample);
        for (int32_t k = 0; k < outlets; ++k) {
            std::span<const float> o = inst.outlet_vector(k);
            for (int64_t i = 0; i < frames; ++i) {
                float x = o[static_cast<std::size_t>(i)];
                if (gained) x = static_cast<float>(x * gain);
                frame_buf[static_cast<std::size_t>(i * outlets + k)] = x;
                if (!std::isfinite(x))
                    ++out.non_finite[static_cast<std::size_t>(k)];
                else
                    out.peak[static_cast<std::size_t>(k)] =
                        std::max(out.peak[static_cast<std::size_t>(k)], static_cast<double>(std::fabs(x)));
            }
        }
        sink(frame_buf.data(), frames);
        if (interrupted()) throw InputError("render", "interrupted");
    }
    return out;
}

}  // namespace render
