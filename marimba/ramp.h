// RampEnvelope: a value that steps towards its target and lands exactly on it.
#pragma once

#include <cstdint>

struct RampEnvelope {
    float value;   // what ramp_tick returns
    float target;
    float rate;    // step per tick, never negative
    int32_t moving;
};

inline void ramp_init(RampEnvelope &e) {
    e.value = 0.0f;
    e.target = 0.0f;
    e.rate = 0.001f;
    e.moving = 0;
}

inline void ramp_set_rate(RampEnvelope &e, float rate) { e.rate = rate < 0.0f ? -rate : rate; }

// An equal target leaves `moving` as it was: a moving envelope then snaps on
// its next tick.
inline void ramp_set_target(RampEnvelope &e, float target) {
    e.target = target;
    if (e.value != target) e.moving = 1;
}

inline __attribute__((always_inline)) float ramp_tick(RampEnvelope &e) {
    if (!e.moving) return e.value;
    if (e.target > e.value) {
        e.value = static_cast<float>(static_cast<double>(e.value) + e.rate);
        if (e.value >= e.target) {
            e.value = e.target;
            e.moving = 0;
        }
    } else {
        e.value = static_cast<float>(static_cast<double>(e.value) - e.rate);
        if (e.value <= e.target) {
            e.value = e.target;
            e.moving = 0;
        }
    }
    return e.value;
}
