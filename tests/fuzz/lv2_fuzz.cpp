// Fuzz target: an LV2 adapter without an LV2 host around it. zurodor's
// (LV2_ZURODOR) gets runs of fuzzed length with fuzzed control-port values
// and MIDI messages of any bytes, any size, at any frame (before the last
// event's, past the run's end); plinq's gets runs with fuzzed control values.
// Control values are any float within the range the plug-in declares for its
// port, or, when the input asks, any float bits at all (NaN, infinities).
//
// Properties, for every input:
// - no crash, sanitizer report or leak;
// - every output sample is finite while the gain port is within its range;
//   zurodor's left and right outputs are equal, and within kLevel of 0 then;
// - bounded work: at most 64 runs and 2^14 frames per input.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz_support.h"

#ifdef LV2_ZURODOR
#include "zurodor_adapter.h"
#else
#include "plinq_adapter.h"
#endif

extern "C" int lv2host_plugin_main(void);

namespace {

constexpr uint32_t kMaxFrames = 1u << 14;
constexpr int kMaxRuns = 64;

struct Range {
    float lo, hi;
};

#ifdef LV2_ZURODOR
constexpr int kControls = zurodor_control_count;
// No sound of the instrument reaches this level: the adapter holds hardness,
// vibrato depth and velocity to their ranges, so a voice's excitation stays
// within 1.9 (an envelope of at most 1 on a table of peak 1, a strike filter
// of gain at most 1, 1.8 hardness + 0.1). Each mode's level (the energy that
// a retuning keeps) grows by at most its gain times that a sample and decays
// by its radius, so it rings at most 2 gain 1.9 / (1 - R): 0.12, 0.03, 0.11
// and 0.008 at radii 0.9996, 0.9994, 0.9994 and 0.999 give 2060 together, a
// voice at most 2 (0.9 2060 + 0.1 1.9) times a vibrato factor of at most 2,
// about 7400; 16 voices and +24 dB about 1.9e6. Five times that is left for
// modes tuned near 0 Hz, whose output can exceed twice their level, and for
// the damping of a note-off, which a ringing low mode can pass louder. A
// voice that gains energy from being retuned passes it within a few hundred
// notes (1e25 and beyond was seen), where a finite-only check finds it only
// when it overflows, if ever.
constexpr float kLevel = 1e7f;
// hardness, position, vibrato frequency, vibrato gain, polyphony, bend range, gain (dB)
constexpr Range kRanges[kControls] = {{0, 1}, {0, 1}, {0, 20}, {0, 1}, {1, 16}, {0, 24}, {-60, 24}};
constexpr int kGain = zurodor_gain;
#else
constexpr int kControls = plinq_control_count;
// count, frequency, spacing, spread, clear, gain (dB)
constexpr Range kRanges[kControls] = {{0, 32767}, {20, 10000}, {0, 1}, {0, 1}, {0, 1}, {-90, 24}};
constexpr int kGain = plinq_gain;
#endif

float control(fuzz::Bytes &in, int k, bool &in_range) {
    const uint8_t how = in.byte();
    const float raw = in.take<float>();
    if (how & 1) {
        if (k == kGain && !(raw >= kRanges[k].lo && raw <= kRanges[k].hi)) in_range = false;
        return raw;
    }
    const float unit = static_cast<float>(in.take<uint16_t>()) / 65535.0f;
    return kRanges[k].lo + (kRanges[k].hi - kRanges[k].lo) * unit;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
    fuzz::Bytes in(data, size);
    const float rates[] = {44100.0f, 48000.0f, 96000.0f, 22050.0f, 192000.0f, 8000.0f};
    const float rate = rates[in.byte() % 6];
#ifdef LV2_ZURODOR
    auto a = std::make_unique<ZurodorAdapter>();
    if (!zurodor_adapter_init(*a, rate, lv2host_plugin_main)) {
        zurodor_adapter_free(*a);
        return 0;
    }
    zurodor_adapter_activate(*a);
#else
    auto a = std::make_unique<PlinqAdapter>();
    FUZZ_CHECK(plinq_adapter_init(*a, rate, lv2host_plugin_main));
    plinq_adapter_activate(*a);
#endif
    uint32_t frames = 0;
    std::vector<float> left, right;
    for (int run = 0; run < kMaxRuns && !in.empty(); ++run) {
        const uint32_t n = std::min<uint32_t>(in.take<uint16_t>() % 4097, kMaxFrames - frames);
        frames += n;
        bool in_range = true;
        float c[kControls];
        for (int k = 0; k < kControls; ++k) c[k] = control(in, k, in_range);
        left.assign(n, 0.0f);
        right.assign(n, 0.0f);
#ifdef LV2_ZURODOR
        zurodor_adapter_begin(*a, c, left.data(), right.data(), n);
        const int events = in.byte() % 16;
        for (int e = 0; e < events; ++e) {
            const int64_t frame = in.take<int16_t>();
            uint8_t bytes[4];
            const std::size_t length = in.byte() % 5;
            for (std::size_t b = 0; b < length; ++b) bytes[b] = in.byte();
            zurodor_adapter_event(*a, frame, bytes, length);
        }
        zurodor_adapter_end(*a);
        FUZZ_CHECK(n == 0 || std::memcmp(left.data(), right.data(), n * sizeof(float)) == 0);
#else
        plinq_adapter_run(*a, c, left.data(), right.data(), n);
#endif
        if (in_range)
            for (uint32_t i = 0; i < n; ++i) FUZZ_CHECK(std::isfinite(left[i]) && std::isfinite(right[i]));
#ifdef LV2_ZURODOR
        if (in_range)
            for (uint32_t i = 0; i < n; ++i) FUZZ_CHECK(std::fabs(left[i]) <= kLevel);
#endif
    }
#ifdef LV2_ZURODOR
    zurodor_adapter_free(*a);
#else
    plinq_adapter_free(*a);
#endif
    return 0;
}
