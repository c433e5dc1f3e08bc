// rand15: the water-drop model's 15-bit linear congruential generator.
#pragma once

#include <cstdint>

// One state per thread, 1 until that thread seeds it: the models rendered on
// one thread draw from one sequence, in the order the host renders them.
inline thread_local std::uint32_t rand15_state = 1;

inline void rand15_seed(std::uint32_t seed) { rand15_state = seed; }

// 0 to 32767. Unsigned arithmetic gives the modulo 2^32 step for free.
inline int32_t rand15_next() {
    rand15_state = rand15_state * 214013u + 2531011u;
    return static_cast<int32_t>((rand15_state >> 16) & 32767u);
}
