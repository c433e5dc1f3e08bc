// Helpers of the LV2 tests: MIDI events, score lines and renders to compare with.
#pragma once

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "lv2_session.h"

namespace lv2test {

constexpr char plinq_uri[] = "urn:plinq-zurodor:lv2:plinq";
constexpr char zurodor_uri[] = "urn:plinq-zurodor:lv2:zurodor";

inline Event midi(int64_t frame, std::vector<uint8_t> bytes) { return Event{frame, "", 0.0f, std::move(bytes)}; }
inline Event note_on(int64_t frame, int note, int velocity, int channel = 0) {
    return midi(frame, {static_cast<uint8_t>(0x90 | channel), static_cast<uint8_t>(note), static_cast<uint8_t>(velocity)});
}
inline Event note_off(int64_t frame, int note) { return midi(frame, {0x80, static_cast<uint8_t>(note), 64}); }
inline Event control(int64_t frame, const std::string &symbol, float value) { return Event{frame, symbol, value, {}}; }

// A float as a score number that reads back to the same float.
inline std::string number(float v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.9g", static_cast<double>(v));
    return buf;
}

inline float note_frequency(int note, double bend = 0.0) {
    return static_cast<float>(440.0 * std::pow(2.0, (note - 69 + bend) / 12.0));
}

// Bitwise equality of two sample streams, with the first difference named.
inline ::testing::AssertionResult same_samples(const std::vector<float> &a, const std::vector<float> &b) {
    if (a.size() != b.size())
        return ::testing::AssertionFailure() << "lengths " << a.size() << " and " << b.size();
    for (size_t i = 0; i < a.size(); ++i)
        if (std::memcmp(&a[i], &b[i], sizeof(float)) != 0)
            return ::testing::AssertionFailure() << "first difference at sample " << i << ": " << a[i] << " and " << b[i];
    return ::testing::AssertionSuccess();
}

// One channel of an interleaved stream.
inline std::vector<float> channel(const std::vector<float> &s, int channels, int k) {
    std::vector<float> out;
    for (size_t i = static_cast<size_t>(k); i < s.size(); i += static_cast<size_t>(channels)) out.push_back(s[i]);
    return out;
}

inline bool all_finite(const std::vector<float> &s) {
    for (float x : s)
        if (!std::isfinite(x)) return false;
    return true;
}

inline double peak(const std::vector<float> &s, size_t from = 0, size_t to = SIZE_MAX) {
    double p = 0.0;
    for (size_t i = from; i < std::min(to, s.size()); ++i) p = std::max(p, static_cast<double>(std::fabs(s[i])));
    return p;
}

}  // namespace lv2test
