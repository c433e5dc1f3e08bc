// readsf~'s sound input, as the score reader and player see it: a mono
// signal of known length, read in pieces. A file through libsndfile
// (sound_file.h), or samples held in memory (a web page's, a test's).
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace render {

class SoundIn {
public:
    virtual ~SoundIn() = default;
    virtual int64_t frames() const = 0;
    // The file's device and inode, which no output may overwrite; {0, 0} for
    // an input that is no file.
    virtual std::pair<uint64_t, uint64_t> identity() const { return {0, 0}; }
    // Frames [first, first + n) into `out`; frames past the end are zeros.
    // Throws InputError (naming the event that opened it) on a read error.
    virtual void read(int64_t first, float *out, int64_t n) = 0;
};

// How a score's readsf~ lines find their input: the input at `path`, or an
// InputError at `where` saying why there is none.
using SoundOpener = std::shared_ptr<SoundIn> (*)(const std::filesystem::path &path, const std::string &where);

// Samples in memory, shared by every input opened on them.
class SoundInMemory final : public SoundIn {
public:
    using Samples = std::shared_ptr<const std::vector<float>>;
    explicit SoundInMemory(Samples samples) : samples_(std::move(samples)) {}
    int64_t frames() const override { return static_cast<int64_t>(samples_->size()); }
    void read(int64_t first, float *out, int64_t n) override {
        if (n <= 0) return;
        int64_t done = 0;
        if (first >= 0 && first < frames()) {
            done = std::min(n, frames() - first);
            std::copy_n(samples_->data() + first, done, out);
        }
        std::fill(out + done, out + n, 0.0f);
    }

private:
    Samples samples_;
};

}  // namespace render
