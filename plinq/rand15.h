// rand15: the water-drop model's 15-bit linear congruential generator.
#pragma once

#include <cstdint>

// One state per thread, 1 until that thread seeds it: the models rendered on
// one thread draw from one sequence, in the order the host renders them.
inline thread_local std::uint32_t rand15_state = 1;

inline void rand15_seed(std::uint32_t seed) { rand15_state = seed; }

// The calling thread's state, for a host that gives each instance a stream
// of its own (random_stream.h): defined once, in the model's library.
std::uint32_t &rand15_thread_state();

// The value a state gives, 0 to 32767.
inline int32_t rand15_value(std::uint32_t state) { return static_cast<int32_t>((state >> 16) & 32767u); }

// One step of a generator state. Unsigned arithmetic gives the modulo 2^32
// step for free.
inline int32_t rand15_step(std::uint32_t &state) {
    state = state * 214013u + 2531011u;
    return rand15_value(state);
}

// K steps in one: state -> a * state + c (modulo 2^32), for a caller that
// wants several draws without waiting for each in turn.
struct Rand15Jump {
    std::uint32_t a, c;
    std::uint32_t operator()(std::uint32_t state) const { return a * state + c; }
};
constexpr Rand15Jump rand15_jump(int k) {
    Rand15Jump j{1u, 0u};
    for (int i = 0; i < k; ++i) j = {j.a * 214013u, j.c * 214013u + 2531011u};
    return j;
}

inline int32_t rand15_next() { return rand15_step(rand15_state); }
