// The marimba's own 15-bit linear congruential generator for the repeated
// strike; its names are its own so it can share a binary with the water drops'.
#pragma once

#include <cstdint>

// One state per thread, never seeded: every render on a fresh thread draws
// 41, 18467, 6334, ... and so is reproducible.
inline thread_local std::uint32_t marimba_rand_state = 1;

// The calling thread's state, for a host that gives each instance a stream
// of its own (random_stream.h): defined once, in the voice's library.
std::uint32_t &marimba_rand_thread_state();

// 0 to 32767; unsigned arithmetic gives the modulo 2^32 step.
inline int32_t marimba_rand_next() {
    marimba_rand_state = marimba_rand_state * 214013u + 2531011u;
    return static_cast<int32_t>((marimba_rand_state >> 16) & 32767u);
}
