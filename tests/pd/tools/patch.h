// patch: a Pd patch that plays a score into one object and records its
// signal outlets with test_rec~.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "score.h"  // render's score reader: the patch means what render reads
#include "sound_file.h"

namespace pdtest {

using render::Event;

struct PatchOptions {
    std::string object;        // e.g. "plinq~"
    int32_t outlets = 1;       // signal outlets to record
    double rate = 44100.0;
    int64_t frames = 0;        // frames to record
    std::string record_file;   // raw interleaved float32
    std::string patch_file;    // the patch's own file name; its canvas is pd-NAME
    std::string source_dir;    // where the samples of readsf~ sources are written
};

// Events in any order (they are ordered by time here). Throws
// std::runtime_error when a source file cannot be written.
std::string make_patch(std::vector<Event> events, const PatchOptions &options);

// Pd reads a number in a patch as a 32-bit float: the text that gives it back
// exactly.
std::string float_text(double value);

}  // namespace pdtest
