// HeaderSnd: loading, normalising, rate setting and the looping wrap.
#include "headersnd.h"

#include <cmath>
#include <cstddef>
#include <cstring>

#include "dsp_host.h"

namespace {

std::size_t buffer_bytes(int32_t length) { return sizeof(float) * static_cast<std::size_t>(length + 1); }

}  // namespace

void headersnd_load(HeaderSnd &p, const float *table, int32_t entry_count, const char *mode) {
    p.length = entry_count - 1;
    p.buffer = static_cast<float *>(t_getbytes(buffer_bytes(p.length)));
    if (!p.buffer) {
        post("HeaderSnd: out of memory!");
        return;
    }
    // The table's last entry is not copied; the guard entry takes its place.
    for (int32_t i = 0; i < p.length; ++i) p.buffer[i] = table[i];
    if (std::strcmp(mode, "looping") == 0) {
        p.looping = 1;
        p.buffer[p.length] = p.buffer[0];
    } else {
        if (std::strcmp(mode, "oneshot") != 0) post("HeaderSnd: Unsupported mode, defaulting to one-shot");
        p.looping = 0;
        p.buffer[p.length] = p.buffer[p.length - 1];
    }
    p.read_position = 0.0f;
    p.rate = 1.0f;
    p.interpolate = 0;
    p.finished = 0;
    p.last_output = 0.0f;
    headersnd_normalize(p, 1.0f);
}

void headersnd_free(HeaderSnd &p) {
    if (!p.buffer) return;
    t_freebytes(p.buffer, buffer_bytes(p.length));
    p.buffer = nullptr;
}

void headersnd_normalize(HeaderSnd &p, float target) {
    if (p.length <= 0 || !p.buffer) return;
    double peak = 0.0;
    for (int32_t i = 0; i < p.length; ++i) {  // the guard entry is not searched
        const double m = std::fabs(static_cast<double>(p.buffer[i]));
        if (m > peak) peak = m;
    }
    if (!(peak > 0.0)) return;
    const double scale = (1.0 / peak) * target;
    for (int32_t i = 0; i <= p.length; ++i) p.buffer[i] = static_cast<float>(p.buffer[i] * scale);
}

// A rate that is not finite (an infinite frequency, a sample rate of 0) would
// carry the position to infinity or NaN and the next tick's index with it;
// the player keeps its previous rate instead.
void headersnd_set_rate(HeaderSnd &p, float rate) {
    if (!std::isfinite(rate)) return;
    p.rate = rate;
    // A positive rate with a fraction (every float from 2^23 on is whole): what
    // fmod(rate, 1) > 0 says, without the library call each block.
    p.interpolate = rate > 0.0f && rate < 8388608.0f && static_cast<float>(static_cast<int32_t>(rate)) != rate ? 1 : 0;
}

void headersnd_set_frequency(HeaderSnd &p, float frequency, float sample_rate) {
    const double rate = (static_cast<double>(p.length) / sample_rate) * frequency;
    headersnd_set_rate(p, static_cast<float>(rate));
}

// Equal to subtracting (or adding) length until the position lies in
// [0, length): below 2^24 every such step is exact in single precision (and
// every added sum exact in double), so the remainder is the same value; past
// that, repeated subtraction would round, run for millions of steps, or never
// end once a step no longer changes the float.
float headersnd_wrap(float position, int32_t length) {
    const double len = length;
    double pos = position;
    if (!std::isfinite(pos)) return 0.0f;
    if (pos >= len) {
        if (pos < 2.0 * len)
            pos = static_cast<float>(pos - len);
        else
            pos = std::fmod(pos, len);
    }
    if (pos < 0.0) {
        double sum;
        if (pos >= -len) {
            sum = pos + len;
        } else {
            const double r = std::fmod(pos, len);  // in (-len, 0]
            sum = r < 0.0 ? r + len : 0.0;
        }
        const float stored = static_cast<float>(sum);
        // A sum just below length can round up to length itself.
        return stored >= len ? 0.0f : stored;
    }
    return static_cast<float>(pos);
}
