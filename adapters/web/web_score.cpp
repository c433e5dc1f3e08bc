// Plays a score of render's into one object, quantum by quantum, as
// `render -b 128` does: the score library's reader, checks and player over
// the web front-end's object.
#include <cmath>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "checks.h"
#include "player.h"
#include "score.h"
#include "sound_in_web.h"
#include "web_object.h"

namespace {

constexpr double kMaxFrames = 2147483647.0;  // as render allows

// Shared by all players of the module; the next web_score_new clears it, so its text must be read
// before then.
std::string last_error;

}  // namespace

struct WebScore {
    std::vector<render::Event> events;
    std::optional<render::Player> player;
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
    if (!obj || !web::plugin_class() || !text) {
        last_error = "renderScore: no object to play";
        return nullptr;
    }
    render::Settings s;
    s.rate = static_cast<double>(obj->rate);
    s.vector = web_quantum;
    const double frames = std::round(seconds * s.rate);
    if (!std::isfinite(seconds) || seconds < 0.0 || !(frames <= kMaxFrames)) {
        last_error = "renderScore: the duration must be a finite number of seconds >= 0, at most 2147483647 frames";
        return nullptr;
    }
    s.frames = static_cast<int64_t>(frames);
    auto score = std::make_unique<WebScore>();
    const auto warn = [](const std::string &w) { web::console_plain(w); };
    try {
        std::istringstream in{std::string(text, size)};
        score->events = render::read_score(in, "score", "", web::open_sound);
        render::order_events(score->events);
        std::vector<std::string> warnings;
        render::check_events(score->events, render::shape_of(*obj), s.rate,
                             [&](const std::string &w) { warnings.push_back(w); });
        for (const std::string &w : warnings) warn(w);
    } catch (const std::exception &e) {
        last_error = e.what();
        return nullptr;
    }
    const auto rewire = [obj](const int16_t *counts) {
        for (int32_t k = 0; k < obj->inlets; ++k) obj->connected_inlet[k] = counts[k];
        web::dsp(obj);
    };
    score->player.emplace(*obj, score->events, s, rewire, warn);
    return score.release();
}

const char *web_score_error(void) { return last_error.c_str(); }

double web_score_frames(const WebScore *score) {
    return score ? static_cast<double>(score->player->frames()) : 0.0;
}

int32_t web_score_quantum(WebScore *score) { return score ? static_cast<int32_t>(score->player->step()) : 0; }

void web_score_free(WebScore *score) { delete score; }

}  // extern "C"
