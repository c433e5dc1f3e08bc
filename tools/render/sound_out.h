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
    // "-" is standard output. Throws InputError naming the file.
    static std::unique_ptr<Output> open(const std::string &target, int channels, int rate);
    virtual ~Output() = default;
    virtual void write(const float *interleaved, int64_t frames) = 0;
    // Finishes the file; until then nothing exists at the target.
    virtual void commit() = 0;
    virtual std::string describe() const = 0;
};

// The sound-file type of a name's extension, or "" when the library has none.
std::string format_name_for(const std::string &target, int channels, int rate);

}  // namespace render
