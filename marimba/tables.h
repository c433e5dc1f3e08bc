// The built-in tables that the table players load.
#pragma once

#include <cstdint>

inline constexpr int32_t strike_table_size = 256;
inline constexpr int32_t vibrato_table_size = 2048;

const float *strike_table();   // strike_table_size entries
const float *vibrato_table();  // vibrato_table_size entries, built on first use
