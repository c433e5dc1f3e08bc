/*
 * Plays a score through one object, a vector at a time. The constructor assigns each event to the
 * vector it lands in and makes the first wiring with every inlet unconnected. Each step then
 * delivers its vector's events, rewires if one of them changed a source, fills the inlets from the
 * sources and runs the object. Events are kept by pointer, so the caller's list must outlive the
 * player and stay unmoved.
 */
#include "player.h"

#include <algorithm>

#include "checks.h"
#include "sound_in.h"
#include "sources.h"

namespace render {

namespace {

// Frames of a file read at a time: few reads, little memory, whatever the file's length.
constexpr int64_t kReadChunk = 16384;

}  // namespace

// What feeds one inlet; `start` is the first sample index of the vector at
// which the connecting event landed.
struct Player::Source {
    Event::Kind kind = Event::Kind::disconnect;
    float value = 0.0f;
    double from = 0.0, to = 0.0;
    int64_t length = 1;  // line~ samples
    int64_t start = 0;
    std::shared_ptr<SoundIn> sound;
    std::vector<float> chunk;  // readsf~: frames [chunk_first, chunk_first + chunk.size())
    int64_t chunk_first = 0;

    bool connected() const { return kind != Event::Kind::disconnect; }

    // The inlet's `n` samples for the vector starting at `first_sample`.
    void fill(int64_t first_sample, float *in, int32_t n) {
        for (int32_t i = 0; i < n; ++i) {
            const int64_t j = first_sample + i - start;
            switch (kind) {
                case Event::Kind::sig: in[i] = value; break;
                case Event::Kind::line: in[i] = line_value(from, to, length, j); break;
                case Event::Kind::readsf: in[i] = file_frame(j); break;
                default: in[i] = 0.0f; break;
            }
        }
    }

    // Serves a frame from the chunk in memory, and on a miss reads a new chunk starting at that
    // very frame. For a file of 20000 frames, frame 0 loads 16384, frame 16384 loads the remaining
    // 3616, and from frame 20000 on the result is silence. The test against the file's length
    // comes first, so the size of a new chunk is at least 1.
    float file_frame(int64_t j) {
        if (j >= sound->frames()) return 0.0f;
        if (chunk.empty() || j < chunk_first || j >= chunk_first + static_cast<int64_t>(chunk.size())) {
            chunk.resize(static_cast<std::size_t>(std::min(kReadChunk, sound->frames() - j)));
            chunk_first = j;
            sound->read(j, chunk.data(), static_cast<int64_t>(chunk.size()));
        }
        return chunk[static_cast<std::size_t>(j - chunk_first)];
    }
};

Player::Player(hostcore::Object &o, const std::vector<Event> &events, const Settings &s,
               std::function<void(const int16_t *)> rewire, const std::function<void(const std::string &)> &warn)
    : object_(o), settings_(s), rewire_(std::move(rewire)) {
    // Rounded up, so a partial last vector is played too: 100 frames in vectors of 64 give (100 +
    // 63) / 64 = 2.
    const int64_t vectors = (s.frames + s.vector - 1) / s.vector;
    const Event *first_ignored = nullptr;
    for (const Event &e : events) {
        const double v = landing_vector(e.time_ms, s.rate, s.vector);
        // Compared as doubles, before the cast, since a very late event's vector number might not
        // fit an int64_t.
        if (v < static_cast<double>(vectors)) {
            timed_.emplace_back(static_cast<int64_t>(v), &e);
        } else {
            if (!first_ignored) first_ignored = &e;
            ++ignored_;
        }
    }
    if (first_ignored) warn(past_end_warning(*first_ignored, ignored_, static_cast<double>(s.frames) / s.rate));
    sources_.resize(static_cast<std::size_t>(o.inlets));
    counts_.assign(static_cast<std::size_t>(o.inlets), 0);
    FlushScope audio(s.flush_denormals);
    rewire_(counts_.data());
}

Player::~Player() = default;

void Player::deliver(const Event &e, int64_t first_sample, bool &rewire) {
    switch (e.kind) {
        case Event::Kind::number: hostcore::send_float(object_, e.inlet, e.number); break;
        case Event::Kind::integer: hostcore::send_int(object_, e.inlet, e.integer); break;
        case Event::Kind::bang: hostcore::send_bang(object_, e.inlet); break;
        case Event::Kind::message:
            // The symbol atoms borrow the text of the event's own strings, which stay in place
            // during the call.
            atoms_.clear();
            for (const MessageArg &a : e.args)
                atoms_.push_back(a.is_number ? hostcore::Atom{hostcore::Atom::Type::number, a.number, nullptr}
                                             : hostcore::Atom{hostcore::Atom::Type::symbol, 0.0, a.symbol.c_str()});
            hostcore::send_message(object_, e.inlet, e.name.c_str(), static_cast<int32_t>(atoms_.size()),
                                   atoms_.data());
            break;
        default: {
            Source &src = sources_[static_cast<std::size_t>(e.inlet)];
            // Starting from a fresh Source drops the old file and its cached chunk, whose frame
            // numbers would be wrong for a new one. A disconnect comes this way too and leaves an
            // inlet that fills with zeros.
            src = Source{};
            src.kind = e.kind;
            src.start = first_sample;
            src.value = static_cast<float>(e.number);
            src.from = e.number;
            src.to = e.to;
            if (e.kind == Event::Kind::line) src.length = line_length(e, settings_.rate);
            src.sound = e.sound;
            rewire = true;
        }
    }
}

int64_t Player::step() {
    const Settings &s = settings_;
    const int64_t first_sample = vector_index_ * s.vector;
    if (first_sample >= s.frames) return 0;
    {
        FlushScope audio(s.flush_denormals);
        bool rewire = false;
        // Stops at the first event of another vector, so timed_ must be in ascending order: an
        // event behind a later one would block the queue once its own vector had passed.
        for (; next_ < timed_.size() && timed_[next_].first == vector_index_; ++next_)
            deliver(*timed_[next_].second, first_sample, rewire);
        // Rewiring waits until all of the vector's events are in, so several connections at once
        // cost one call and the object sees only their final state.
        if (rewire) {
            for (std::size_t k = 0; k < sources_.size(); ++k) counts_[k] = sources_[k].connected() ? 1 : 0;
            rewire_(counts_.data());
        }
    }
    for (int32_t k = 0; k < object_.inlets; ++k)
        sources_[static_cast<std::size_t>(k)].fill(first_sample, object_.signals[k].vec, s.vector);
    {
        FlushScope audio(s.flush_denormals);
        hostcore::perform(object_);
    }
    ++vector_index_;
    // The object always runs a full vector, but only the frames within the render count: 100
    // frames in vectors of 64 return 64, then 36, then 0.
    return std::min<int64_t>(s.vector, s.frames - first_sample);
}

}  // namespace render
