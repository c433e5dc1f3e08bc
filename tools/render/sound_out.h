// Where the rendered frames go: a sound file, written to a temporary beside
// the target and renamed into place only when complete, or raw float32 on
// standard output.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace render {

class Output {
public:
    // "-" is standard output; a terminal, there or by name, is refused.
    // `frames` is the render's length, so a type
    // whose size fields cannot hold it is refused (or, for WAV, written as
    // RF64) before any rendering. Throws InputError naming the file.
    static std::unique_ptr<Output> open(const std::string &target, int channels, int rate, int64_t frames);
    virtual ~Output() = default;
    virtual void write(const float *interleaved, int64_t frames) = 0;
    // Finishes the file; until then nothing exists at the target.
    virtual void commit() = 0;
    virtual std::string describe() const = 0;
};

// The sound-file type that `open` writes for a name's extension and a render
// of `frames`, or "" when the library has none; throws InputError when the
// type cannot hold that many frames.
std::string format_name_for(const std::string &target, int channels, int rate, int64_t frames);

// Every terminating signal that can be caught removes the temporary file
// and ends render with status 128 + the signal number. `raw_stdout`: a
// closed pipe on standard output is then a write error, not a signal.
void install_signal_cleanup(bool raw_stdout);

}  // namespace render
