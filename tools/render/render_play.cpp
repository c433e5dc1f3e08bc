/*
 * Plays a score through one object and turns its separate outlet buffers into interleaved frames.
 * The Player decides when events fall and how many frames a step yields; the loop in play applies
 * the gain, measures each sample and passes the block to the sink. Event checking only adapts the
 * instance to the shared checker, with warnings going to standard error.
 */
#include "render_play.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "checks.h"

namespace render {

namespace {

void to_stderr(const std::string &line) { std::fprintf(stderr, "%s\n", line.c_str()); }

}  // namespace

void check_events(const std::vector<Event> &events, const standin::Instance &inst, const Settings &s) {
    check_events(events, shape_of(inst.object()), s.rate, to_stderr);
}

Outcome play(standin::Instance &inst, const std::vector<Event> &events, const Settings &s,
             const std::function<void(const float *, int64_t)> &sink) {
    const auto outlets = static_cast<std::size_t>(inst.outlets());
    const bool gained = s.gain_db != 0.0;
    // Decibels to amplitude: -20 dB gives 10^-1 = 0.1. At 0 dB the multiplication is skipped
    // altogether.
    const double gain = std::pow(10.0, s.gain_db / 20.0);
    const auto sr = static_cast<float>(s.rate);
    Player player(
        inst.object(), events, s,
        [&](const int16_t *counts) {
            inst.dsp(sr, s.vector, {counts, static_cast<std::size_t>(inst.inlets())});
        },
        to_stderr);

    Outcome out;
    out.ignored_events = player.ignored_events();
    out.peak.assign(outlets, 0.0);
    out.non_finite.assign(outlets, 0);
    std::vector<float> frame_buf(static_cast<std::size_t>(s.vector) * outlets);
    // A step of 0 frames ends the render. The buffer holds s.vector frames, so no step may yield
    // more.
    for (int64_t frames; (frames = player.step()) > 0;) {
        for (std::size_t k = 0; k < outlets; ++k) {
            const float *o = player.outlet(static_cast<int32_t>(k));
            for (int64_t i = 0; i < frames; ++i) {
                float x = o[i];
                if (gained) x = static_cast<float>(x * gain);
                // With 2 outlets, frame 3 of outlet 1 lands at 3 * 2 + 1 = 7.
                frame_buf[static_cast<std::size_t>(i) * outlets + k] = x;
                if (!std::isfinite(x))
                    ++out.non_finite[k];
                else
                    out.peak[k] = std::max(out.peak[k], static_cast<double>(std::fabs(x)));
            }
        }
        sink(frame_buf.data(), frames);
    }
    return out;
}

}  // namespace render
