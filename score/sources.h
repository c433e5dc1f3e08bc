// The arithmetic of score timing and signal sources, shared by everything
// that must reproduce render's inlets exactly.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace render {

// The vector an event at `time_ms` reaches the object before, as a double
// (it may lie far past any render): floor(t * rate / (1000 * vector)).
inline double landing_vector(double time_ms, double rate, int32_t vector) {
    return std::floor(time_ms * rate / (1000.0 * vector));
}

// Samples of a line~ over `ms`: max(1, llround(ms * rate / 1000)); -1 when
// that is too long to count (the caller refuses the event).
inline int64_t line_samples(double ms, double rate) {
    const double n = ms * rate / 1000.0;
    if (!(n < 9.0e15)) return -1;
    return std::max<int64_t>(1, std::llround(n));
}

// Sample j of a line~ of n samples, j counted from the first sample of the
// vector where it started; from sample n on it holds its last value.
inline float line_value(double from, double to, int64_t n, int64_t j) {
    const int64_t k = std::min(j, n);
    return static_cast<float>(from + (to - from) * static_cast<double>(k) / static_cast<double>(n));
}

}  // namespace render
