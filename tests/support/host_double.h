// A recording stand-in for the three host functions the DSP libraries call
// (t_getbytes, t_freebytes, post), for the model tests and benchmarks: it
// accounts for every block, can refuse a chosen request, and keeps the
// console lines. One thread at a time.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace hostdouble {

// Lines that post wrote, in order.
const std::vector<std::string> &console();
void clear_console();

// Blocks from t_getbytes not yet given back, and their bytes.
std::size_t live_blocks();
std::size_t live_bytes();
// Refuse the k-th t_getbytes from now on (1 = the next one).
void refuse_getbytes(int k);

// Wrong calls seen: a free of a null block, of a block not given, or with
// another size than it was taken with. Such a free releases nothing.
const std::vector<std::string> &faults();
void clear_faults();

}  // namespace hostdouble
