// patch: a Pd patch that plays a score into one object and records its
// signal outlets with test_rec~.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "score.h"

namespace pdtest {

struct PatchOptions {
    std::string object;        // e.g. "plinq~"
    int32_t outlets = 1;       // signal outlets to record
    double rate = 44100.0;
    int64_t frames = 0;        // frames to record
    std::string record_file;   // raw interleaved float32
    std::string patch_file;    // the patch's own file name; its canvas is pd-NAME
};

std::string make_patch(const std::vector<Event> &events, const PatchOptions &options);

// Pd reads a number in a patch as a 32-bit float: the text that gives it back
// exactly.
std::string float_text(double value);

}  // namespace pdtest
