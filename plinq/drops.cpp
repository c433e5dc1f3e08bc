// DropModel: initialisation, block rendering and clearing.
#include "drops.h"

#include <cmath>
#include <limits>

#include "dsp_host.h"

std::uint32_t &rand15_thread_state() { return rand15_state; }

int32_t drops_count_from(double v) {
    if (std::isnan(v)) return 0;
    if (v >= 2147483648.0) return std::numeric_limits<int32_t>::max();
    if (v <= -2147483649.0) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(v);
}

namespace {

// The exponent that carries a factor per sample at 44100 Hz to one per sample
// at SR: 1 for the model's own form, and for a rate below 1 Hz or not a
// number, which no audio runs at.
double per_second_exponent(bool rate_independent, float sr) {
    if (!rate_independent || !(sr >= 1.0f) || !std::isfinite(sr)) return 1.0;
    return 44100.0 / sr;
}

// X per sample at 44100 Hz as a factor per sample at the exponent's rate.
double per_sample(double x, double exponent) { return exponent == 1.0 ? x : std::pow(x, exponent); }

void set_constants(DropModel &m, float sr, bool rate_independent) {
    const double k = per_second_exponent(rate_independent, sr);
    m.level_decay = k == 1.0 ? 0.95f : static_cast<float>(per_sample(0.95f, k));
    const float a2 = k == 1.0 ? 0.99700224f : static_cast<float>(per_sample(0.9985, 2.0 * k));
    for (DropResonator &r : m.resonators) r.a2 = a2;
    m.gain_decay = per_sample(0.9985, k);
    m.sweep_factor = per_sample(1.0001, k);
    m.a1_ratio = per_sample(0.9985, k - 1.0);
    m.drop_scale = k;
    // A drop's noise burst lasts as long at any rate, in proportionally more
    // samples, each of which rings the resonators: the burst's level keeps
    // their energy per second (the rain's level within 0.2 dB, measured).
    m.drop_peak = k == 1.0 ? 1.0f : static_cast<float>(std::sqrt(k));
}

}  // namespace

void drops_init(DropModel &m, float sr, bool rate_independent) {
    for (DropResonator &r : m.resonators) r.value = r.y1 = r.y2 = 0.0f;
    m.drop_level = 0.0f;
    for (int i = 0; i < 3; ++i) m.drop_gain[i] = m.sum_history[i] = 0.0f;
    // drop_peak 1, level_decay 0.95, each a2 0.99700224, and the rest.
    set_constants(m, sr, rate_independent);
    m.count = m.last_count = 4;
    m.frequency = m.last_frequency = 500.0f;
    m.spacing_slot = m.spread_slot = m.last_spacing = m.last_spread = 0.9f;
    m.spacing = m.spread = 0.25f;
    m.pan_left = m.pan_right = 0.76f;
    m.sample_rate = sr;

    // 600 Hz and its second and third harmonics: 2 pi 600 times 1, 2, 3. The
    // first angle reaches the cosine in double, the other two rounded to float
    // first: the golden streams hold the coefficients these rounding points
    // give, and every later sample follows from them.
    const double theta1 = 3769.9111842 / sr;
    const double theta2 = 7539.8223684 / sr;
    const double theta3 = 11309.7335526 / sr;
    m.resonators[0].a1 = drops_a1(theta1, 0.0f, m.a1_ratio);
    m.resonators[1].a1 = drops_a1(static_cast<float>(theta2), 0.0f, m.a1_ratio);
    m.resonators[2].a1 = drops_a1(static_cast<float>(theta3), 0.0f, m.a1_ratio);
    // The frequencies those angles stand for, for a sweep before the first drop.
    m.resonance_hz[0] = 600.0f;
    m.resonance_hz[1] = 1200.0f;
    m.resonance_hz[2] = 1800.0f;

    rand15_seed(0);
}

void drops_apply_controls(DropModel &m, double count_value, float frequency_value, float spacing_value,
                          float spread_value) {
    // A value that is not a number never counts as a change.
    if (!std::isnan(count_value) && count_value != m.last_count) {
        const double v = count_value < 1.0 ? 1.0 : count_value;
        m.count = m.last_count = drops_count_from(v);
        // 30 ln v / v tends to 0; at v = +inf the quotient itself would be NaN.
        m.drop_gain[0] = std::isinf(v) ? 0.0f : static_cast<float>(30.0 * std::log(v) / v);
    }
    if (frequency_value != m.last_frequency && !std::isnan(frequency_value))
        m.frequency = m.last_frequency = frequency_value;
    if (spacing_value != m.last_spacing && !std::isnan(spacing_value))
        m.spacing_slot = m.last_spacing = m.spacing = spacing_value;
    if (spread_value != m.last_spread && !std::isnan(spread_value))
        m.spread_slot = m.last_spread = m.spread = spread_value;
}

void drops_zero(DropModel &m) {
    post("plinq: zeroing delay lines");
    for (DropResonator &r : m.resonators) r.value = r.y1 = r.y2 = 0.0f;
    for (float &s : m.sum_history) s = 0.0f;
}
