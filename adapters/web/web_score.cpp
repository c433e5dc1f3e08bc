// Plays a score of render's into one object, quantum by quantum, as
// `render -b 128` does: the same reader and checks, each event delivered just
// before the quantum floor(t * rate / (1000 * 128)), "dsp" again after a change
// of connections, inlets fed with the same sig~, line~ and readsf~ samples.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "checks.h"
#include "score.h"
#include "sound_in.h"
#include "sources.h"
#include "web_object.h"

namespace {

using render::Event;

// What feeds one inlet; `start` is the first sample of the quantum at which
// the connecting event landed.
struct Source {
    Event::Kind kind = Event::Kind::disconnect;
    double from = 0.0, to = 0.0;
    int64_t length = 1;
    int64_t start = 0;
    std::shared_ptr<render::SoundIn> sound;

    void fill(int64_t first_sample, float *in) const {
        const int64_t j = first_sample - start;
        switch (kind) {
            case Event::Kind::sig: std::fill(in, in + web_quantum, static_cast<float>(from)); break;
            case Event::Kind::line:
                for (int64_t i = 0; i < web_quantum; ++i) in[i] = render::line_value(from, to, length, j + i);
                break;
            case Event::Kind::readsf: sound->read(j, in, web_quantum); break;
            default: std::fill(in, in + web_quantum, 0.0f); break;
        }
    }
};

constexpr double kMaxFrames = 2147483647.0;  // as render allows

std::string last_error;

}  // namespace

struct WebScore {
    WebObject *object = nullptr;
    double rate = 0.0;
    int64_t frames = 0;
    int64_t quantum = 0;
    std::vector<Event> events;
    std::vector<std::pair<int64_t, const Event *>> timed;
    std::size_t next = 0;
    std::vector<Source> sources;
};

extern "C" {

// A player of the score `text` (`size` bytes, any bytes) into `obj` for
// `seconds`, or null with web_score_error() telling why in render's words.
// Warnings go to the console.
WEB_API(web_score_new) WebScore *web_score_new(WebObject *obj, const char *text, uint32_t size, double seconds);
WEB_API(web_score_error) const char *web_score_error(void);
// Samples per outlet that the player will give: round(seconds * rate).
WEB_API(web_score_frames) double web_score_frames(const WebScore *score);
// One quantum into the object's outlets; the number of its frames that
// belong to the render (0 once it is over).
WEB_API(web_score_quantum) int32_t web_score_quantum(WebScore *score);
WEB_API(web_score_free) void web_score_free(WebScore *score);

WebScore *web_score_new(WebObject *obj, const char *text, uint32_t size, double seconds) {
    last_error.clear();
    const hostcore::Class *cls = web::plugin_class();
    if (!obj || !cls || !text) {
        last_error = "renderScore: no object to play";
        return nullptr;
    }
    auto score = std::make_unique<WebScore>();
    score->object = obj;
    score->rate = static_cast<double>(obj->rate);
    const double frames = std::round(seconds * score->rate);
    if (!std::isfinite(seconds) || seconds < 0.0 || !(frames <= kMaxFrames)) {
        last_error = "renderScore: the duration must be a finite number of seconds >= 0, at most 2147483647 frames";
        return nullptr;
    }
    score->frames = static_cast<int64_t>(frames);
    try {
        std::istringstream in{std::string(text, size)};
        score->events = render::read_score(in, "score", "");
        render::order_events(score->events);
        render::ObjectShape shape{cls->name, obj->inlets, cls->on_float != nullptr, cls->on_int != nullptr,
                                  cls->on_bang != nullptr, {}};
        for (const hostcore::Method &m : cls->messages)
            if (m.type == HOST_A_GIMME) shape.messages.insert(m.name);
        std::vector<std::string> warnings;
        render::check_events(score->events, shape, score->rate,
                             [&](const std::string &w) { warnings.push_back(w); });
        for (const std::string &w : warnings) web::console_plain(w);
    } catch (const std::exception &e) {
        last_error = e.what();
        return nullptr;
    }

    const int64_t quanta = (score->frames + web_quantum - 1) / web_quantum;
    const Event *first_ignored = nullptr;
    std::size_t ignored = 0;
    for (const Event &e : score->events) {
        const double v = render::landing_vector(e.time_ms, score->rate, web_quantum);
        if (v < static_cast<double>(quanta)) {
            score->timed.emplace_back(static_cast<int64_t>(v), &e);
        } else {
            if (!first_ignored) first_ignored = &e;
            ++ignored;
        }
    }
    if (first_ignored)
        web::console_plain(
            render::past_end_warning(*first_ignored, ignored, static_cast<double>(score->frames) / score->rate));
    score->sources.assign(static_cast<std::size_t>(obj->inlets), Source{});
    for (int16_t &c : obj->connected_inlet) c = 0;
    web::dsp(obj);
    return score.release();
}

const char *web_score_error(void) { return last_error.c_str(); }

double web_score_frames(const WebScore *score) { return score ? static_cast<double>(score->frames) : 0.0; }

int32_t web_score_quantum(WebScore *score) {
    if (!score) return 0;
    const int64_t first_sample = score->quantum * web_quantum;
    if (first_sample >= score->frames) return 0;
    WebObject *obj = score->object;
    bool rewire = false;
    std::vector<web::Atom> atoms;
    for (; score->next < score->timed.size() && score->timed[score->next].first == score->quantum; ++score->next) {
        const Event &e = *score->timed[score->next].second;
        switch (e.kind) {
            case Event::Kind::number: web_float(obj, e.inlet, e.number); break;
            case Event::Kind::integer: web_int(obj, e.inlet, e.integer); break;
            case Event::Kind::bang: web_bang(obj, e.inlet); break;
            case Event::Kind::message:
                atoms.clear();
                for (const render::MessageArg &a : e.args)
                    atoms.push_back(a.is_number ? web::Atom{web::Atom::Type::number, a.number, nullptr}
                                           : web::Atom{web::Atom::Type::symbol, 0.0, a.symbol.c_str()});
                web::send_message(obj, e.inlet, e.name, atoms);
                break;
            default: {
                Source &src = score->sources[static_cast<std::size_t>(e.inlet)];
                src = Source{};
                src.kind = e.kind;
                src.start = first_sample;
                src.from = e.kind == Event::Kind::sig ? static_cast<double>(static_cast<float>(e.number)) : e.number;
                src.to = e.to;
                if (e.kind == Event::Kind::line) src.length = render::line_length(e, score->rate);
                src.sound = e.sound;
                rewire = true;
            }
        }
    }
    if (rewire) {
        for (int32_t k = 0; k < obj->inlets; ++k)
            obj->connected_inlet[k] =
                score->sources[static_cast<std::size_t>(k)].kind != Event::Kind::disconnect ? 1 : 0;
        web::dsp(obj);
    }
    for (int32_t k = 0; k < obj->inlets; ++k) score->sources[static_cast<std::size_t>(k)].fill(first_sample, obj->vector(k));
    hostcore::perform(*obj);
    ++score->quantum;
    return static_cast<int32_t>(std::min<int64_t>(web_quantum, score->frames - first_sample));
}

void web_score_free(WebScore *score) { delete score; }

}  // extern "C"
