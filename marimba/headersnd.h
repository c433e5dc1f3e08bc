// HeaderSnd: plays a normalised copy of a built-in table, once or looping, at
// any rate, interpolating linearly when the rate has a positive fraction.
#pragma once

#include <cstdint>

struct HeaderSnd {
    int32_t length;       // playable entries; the buffer holds one more, the guard
    int32_t looping;
    int32_t finished;     // one-shot only: ran past the last playable entry
    int32_t interpolate;
    float *buffer;        // from t_getbytes; null when the host refused it
    float read_position;  // in [0, length) while not finished
    float rate;           // entries per tick
    float last_output;
};

void headersnd_load(HeaderSnd &p, const float *table, int32_t entry_count, const char *mode);
void headersnd_free(HeaderSnd &p);
void headersnd_normalize(HeaderSnd &p, float target);
void headersnd_set_rate(HeaderSnd &p, float rate);
void headersnd_set_frequency(HeaderSnd &p, float frequency, float sample_rate);
// From the table's start again. Always inline, as headersnd_tick below: the
// sample loops of each instruction set restart a strike in their own code.
inline __attribute__((always_inline)) void headersnd_reset(HeaderSnd &p) {
    p.finished = 0;
    p.read_position = 0.0f;
    p.last_output = 0.0f;
}
// A looping position outside [0, length) brought back inside it.
float headersnd_wrap(float position, int32_t length);

// Always inline: the callers' loops keep the player in registers, and no
// out-of-line copy exists for a build of another instruction set to share.
inline __attribute__((always_inline)) float headersnd_tick(HeaderSnd &p) {
    if (p.finished) return p.last_output;
    if (!p.buffer) return 0.0f;
    const float *b = p.buffer;
    const float pos = p.read_position;
    const int32_t i = static_cast<int32_t>(pos);
    if (p.interpolate) {
        const float frac = static_cast<float>(static_cast<double>(pos) - i);
        p.last_output = static_cast<float>(b[i] + (static_cast<double>(b[i + 1]) - b[i]) * frac);
    } else {
        p.last_output = b[i];
    }
    float next = static_cast<float>(static_cast<double>(pos) + p.rate);
    const double length = p.length;
    if (p.looping) {
        if (!(next >= 0.0f && next < length)) next = headersnd_wrap(next, p.length);
    } else if (next >= length) {
        p.finished = 1;
    } else if (next < 0.0f) {
        next = 0.0f;  // a negative rate holds a one-shot player at its start
    }
    p.read_position = next;
    return p.last_output;
}
