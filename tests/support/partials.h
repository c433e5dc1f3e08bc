// Measurements on rendered samples, for the tests that compare one sound at
// several sample rates: a partial's decay, level and frequency by complex
// demodulation, and the decay of a signal's level.
#pragma once

#include <cmath>
#include <cstddef>
#include <numbers>
#include <vector>

namespace partials {

// A straight line through (t, y) by least squares.
struct Line {
    double at0 = 0, slope = 0;
    double at(double t) const { return at0 + slope * t; }
};

inline Line fit_line(const std::vector<double> &t, const std::vector<double> &y) {
    const double n = static_cast<double>(t.size());
    double st = 0, sy = 0, stt = 0, sty = 0;
    for (std::size_t k = 0; k < t.size(); ++k) {
        st += t[k];
        sy += y[k];
        stt += t[k] * t[k];
        sty += t[k] * y[k];
    }
    const double slope = (n * sty - st * sy) / (n * stt - st * st);
    return {(sy - slope * st) / n, slope};
}

// One partial between two times (seconds from sample 0).
struct Partial {
    double decay_s;   // time constant of its amplitude
    double level_db;  // amplitude at the reference time, dB
    double hz;        // frequency: the nominal one plus the drift of its phase
};

// The partial near NOMINAL_HZ in X at RATE: Hann windows of 20 ms every 5 ms
// from T0 to T1 demodulate it to a complex amplitude, whose log magnitude and
// phase are fitted with lines.
inline Partial measure_partial(const std::vector<float> &x, double rate, double nominal_hz, double t0, double t1,
                               double t_ref) {
    const auto width = static_cast<std::size_t>(std::lround(0.020 * rate));
    const double wide = static_cast<double>(width);
    const double w0 = 2.0 * std::numbers::pi * nominal_hz / rate;
    std::vector<double> times, logs, phases;
    double last_phase = 0.0, turns = 0.0;
    for (double t = t0; t <= t1; t += 0.005) {
        const auto start = static_cast<std::size_t>(std::lround(t * rate - wide / 2.0));
        if (start + width > x.size()) break;
        double re = 0, im = 0, sum = 0;
        for (std::size_t k = 0; k < width; ++k) {
            const double w = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * (static_cast<double>(k) + 0.5) / wide);
            const double n = static_cast<double>(start + k);
            re += w * x[start + k] * std::cos(w0 * n);
            im -= w * x[start + k] * std::sin(w0 * n);
            sum += w;
        }
        const double centre = (static_cast<double>(start) + wide / 2.0) / rate;
        double phase = std::atan2(im, re);
        if (!phases.empty()) {
            while (phase + turns - last_phase > std::numbers::pi) turns -= 2.0 * std::numbers::pi;
            while (phase + turns - last_phase < -std::numbers::pi) turns += 2.0 * std::numbers::pi;
        }
        last_phase = phase + turns;
        times.push_back(centre);
        logs.push_back(std::log(std::hypot(re, im) / sum));
        phases.push_back(last_phase);
    }
    const Line level = fit_line(times, logs);
    const Line phase = fit_line(times, phases);
    return {-1.0 / level.slope, 20.0 / std::log(10.0) * level.at(t_ref),
            nominal_hz + phase.slope / (2.0 * std::numbers::pi)};
}

// The time constant of X's RMS level in windows of 5 ms from T0 to T1.
inline double level_decay_s(const std::vector<float> &x, double rate, double t0, double t1) {
    const auto width = static_cast<std::size_t>(std::lround(0.005 * rate));
    std::vector<double> times, logs;
    for (double t = t0; t + 0.005 <= t1; t += 0.005) {
        const auto start = static_cast<std::size_t>(std::lround(t * rate));
        if (start + width > x.size()) break;
        double e = 0;
        for (std::size_t k = 0; k < width; ++k) e += static_cast<double>(x[start + k]) * x[start + k];
        times.push_back(t + 0.0025);
        logs.push_back(0.5 * std::log(e / static_cast<double>(width)));
    }
    return -1.0 / fit_line(times, logs).slope;
}

inline double cents(double hz, double reference_hz) { return 1200.0 * std::log2(hz / reference_hz); }

}  // namespace partials
