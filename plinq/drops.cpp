// DropModel: initialisation, block rendering and clearing.
#include "drops.h"

#include <cmath>
#include <limits>

#include "dsp_host.h"

int32_t drops_count_from(double v) {
    if (std::isnan(v)) return 0;
    if (v >= 2147483648.0) return std::numeric_limits<int32_t>::max();
    if (v <= -2147483649.0) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(v);
}

void drops_init(DropModel &m, float sr) {
    m.drop_peak = 1.0f;
    for (DropResonator &r : m.resonators) {
        r.value = r.y1 = r.y2 = 0.0f;
        r.a2 = 0.99700224f;
    }
    m.drop_level = 0.0f;
    for (int i = 0; i < 3; ++i) m.drop_gain[i] = m.sum_history[i] = 0.0f;
    m.level_decay = 0.95f;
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
    m.resonators[0].a1 = drops_a1(theta1, 0.0f);
    m.resonators[1].a1 = drops_a1(static_cast<float>(theta2), 0.0f);
    m.resonators[2].a1 = drops_a1(static_cast<float>(theta3), 0.0f);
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
