// Control ports as the adapters see them: the value of each run, and whether
// it is news to the plug-in.
#pragma once

#include <cstdint>
#include <cstring>

constexpr int lv2_chunk = 1024;  // frames performed at once; longer pieces are split

// A port's value is news when its bits differ from those delivered last, so a
// NaN is delivered once rather than at every run.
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
