// Controls as the instrument front-ends see them: each with its range and
// default, delivered to the objects only when its value is news, and the
// output gain in dB that closes every instrument's signal path.
#pragma once

#include <cstdint>
#include <cstring>

struct ControlRange {
    float minimum;
    float maximum;
    float default_value;
};

// A host may send any value. A NaN passes through: the objects never take it
// as a change.
inline float control_clamp(const ControlRange &r, float v) {
    return v < r.minimum ? r.minimum : v > r.maximum ? r.maximum : v;
}

// A value is news when its bits differ from those delivered last, so a NaN
// is delivered once rather than at every run.
struct PortValue {
    float delivered;
    bool fresh;  // deliver at the next run whatever it holds
};

inline bool port_news(PortValue &p, float value) {
    uint32_t a, b;
    std::memcpy(&a, &value, sizeof a);
    std::memcpy(&b, &p.delivered, sizeof b);
    if (!p.fresh && a == b) return false;
    p.delivered = value;
    p.fresh = false;
    return true;
}

// out[i] × 10^(gain_db / 20), in double and rounded to float; 0 dB and NaN
// leave the samples untouched.
void output_gain(float *out, int n, float gain_db);
