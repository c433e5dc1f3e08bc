// reference_render PLUGIN SCORE RATE FRAMES OUT: plays SCORE into the plug-in
// on the stand-in host with flush-to-zero and denormals-are-zero set, vector
// 64, and writes the outlets as raw interleaved float32.
#include <xmmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <fstream>
#include <map>
#include <stdexcept>
#include <vector>

#include <sndfile.h>

#include "runtime.h"
#include "score.h"

namespace {

constexpr int32_t vector_length = 64;

// A connected signal: its samples from the vector its event landed in.
struct Source {
    // kind decides which fields matter: value for a constant, from, to, n and j for a ramp,
    // samples and pos for a file. Each call of next yields one sample and advances the position,
    // so it must be called exactly once per sample.
    pdtest::Event::Kind kind = pdtest::Event::Kind::sig;
    double value = 0.0, from = 0.0, to = 0.0;
    long long n = 1, j = 0;
    std::vector<float> samples;
    size_t pos = 0;
    float next() {
        switch (kind) {
            case pdtest::Event::Kind::sig: return static_cast<float>(value);
            case pdtest::Event::Kind::line: {
                // j stops at n, so the ramp holds its end once reached. From 0 to 1 with n = 4 the
                // samples are 0, 0.25, 0.5, 0.75, 1, 1 and so on.
                const long long m = std::min(j, n);
                if (j < n) ++j;
                return static_cast<float>(from + (to - from) * static_cast<double>(m) / static_cast<double>(n));
            }
            // A file source gives zeros after its last sample, however long the render goes on.
            default: return pos < samples.size() ? samples[pos++] : 0.0f;
        }
    }
};

std::vector<float> read_mono(const std::filesystem::path &path) {
    SF_INFO info{};
    SNDFILE *f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f || info.channels != 1) {
        if (f) sf_close(f);
        throw std::runtime_error(path.string() + ": not a readable mono sound file");
    }
    std::vector<float> s(static_cast<size_t>(info.frames));
    // The vector shrinks to the frames really read, and a negative result counts as none. The
    // file's own sample rate is not consulted; samples play one for one.
    s.resize(static_cast<size_t>(std::max<sf_count_t>(0, sf_readf_float(f, s.data(), info.frames))));
    sf_close(f);
    return s;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: reference_render PLUGIN SCORE RATE FRAMES OUT\n");
        return 2;
    }
    try {
        const double rate = std::stod(argv[3]);
        const long long frames = std::stoll(argv[4]);
        const auto events = pdtest::read_score(argv[2]);
        // The rate is set before the plug-in is loaded and the object created, so a constructor
        // that asks for it, as probe~ does, can already see it.
        standin::runtime().set_sample_rate(static_cast<float>(rate));
        std::string error;
        auto plugin = standin::Plugin::load(argv[1], error);
        if (!plugin) throw std::runtime_error(error);
        auto inst = plugin->create(0.0);
        if (!inst) throw std::runtime_error("the object was not created");
        // 0x8000 flushes denormal results to zero and 0x0040 treats denormal inputs as zero. The
        // register belongs to the calling thread, so this must happen on the thread that later
        // calls perform.
        _mm_setcsr(_mm_getcsr() | 0x8040);  // FTZ and DAZ, as Pd runs its DSP

        std::map<int32_t, Source> sources;
        std::vector<float> out;
        size_t next = 0;
        // Starting out true makes dsp run before the first perform even if no signal is ever
        // connected.
        bool rebuild = true;
        // Whole vectors are always computed: 100 frames take two, and only 36 frames of the second
        // are kept below.
        for (long long k = 0; k * vector_length < frames; ++k) {
            // Events that fall in vector k are delivered before it is computed. One running index
            // is enough because read_score returns them in ascending time; events beyond the last
            // vector are not sent.
            for (; next < events.size() && pdtest::vector_of(events[next].time_ms, rate, vector_length) <= k; ++next) {
                const pdtest::Event &e = events[next];
                using K = pdtest::Event::Kind;
                switch (e.kind) {
                    case K::number: inst->send_float(e.inlet, e.number); break;
                    case K::integer: inst->send_int(e.inlet, e.integer); break;
                    case K::bang: inst->send_bang(e.inlet); break;
                    case K::message: {
                        std::vector<standin::Atom> atoms;
                        for (const std::string &a : e.args) atoms.push_back({standin::Atom::Type::symbol, 0.0, a.c_str()});
                        inst->send_message(e.name, atoms);
                        break;
                    }
                    // The |= keeps a rebuild already requested by an earlier event of this vector.
                    // Erasing an inlet that had no source requests none.
                    case K::disconnect: rebuild |= sources.erase(e.inlet) > 0; break;
                    default: {
                        Source s;
                        s.kind = e.kind;
                        s.value = e.number;
                        s.from = e.from;
                        s.to = e.to;
                        // 10 ms at 48000 Hz make 480 steps. The lower bound of 1 keeps a ramp of 0
                        // ms from dividing by zero in next; it gives one sample of from and then
                        // to.
                        s.n = std::max(1LL, std::llround(e.ms * rate / 1000.0));
                        if (e.kind == K::file) s.samples = read_mono(e.path);
                        // A new source replaces the one on the same inlet and begins at its first
                        // sample.
                        sources[e.inlet] = std::move(s);
                        rebuild = true;
                    }
                }
            }
            // Runs after all events of the vector, so several connection changes cost a single dsp
            // call.
            if (rebuild) {
                std::vector<int16_t> connected(static_cast<size_t>(inst->inlets()), 0);
                for (const auto &[inlet, s] : sources)
                    if (inlet < inst->inlets()) connected[static_cast<size_t>(inlet)] = 1;
                inst->dsp(static_cast<float>(rate), vector_length, connected);
                rebuild = false;
            }
            for (int32_t inlet = 0; inlet < inst->inlets(); ++inlet) {
                auto vec = inst->inlet_vector(inlet);
                auto it = sources.find(inlet);
                // Inlets without a source are filled with zeros in every round, so samples of a
                // removed source do not linger.
                for (float &v : vec) v = it == sources.end() ? 0.0f : it->second.next();
            }
            inst->perform();
            // The last vector may be partial; samples are then appended frame by frame, with the
            // outlets of a frame side by side.
            const long long n = std::min<long long>(vector_length, frames - k * vector_length);
            for (long long i = 0; i < n; ++i)
                for (int32_t o = 0; o < inst->outlets(); ++o)
                    out.push_back(inst->outlet_vector(o)[static_cast<size_t>(i)]);
        }
        std::ofstream f(argv[5], std::ios::binary);
        f.write(reinterpret_cast<const char *>(out.data()), static_cast<std::streamsize>(out.size() * sizeof(float)));
        if (!f) throw std::runtime_error(std::string(argv[5]) + ": cannot be written");
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 2;
    }
    return 0;
}
