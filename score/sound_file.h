// readsf~'s files: a mono sound file opened once per file (the same file under
// two names is one reading), read in pieces as the render reaches them, so a
// long file costs no more memory than a short one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "sound_in.h"

typedef struct sf_private_tag SNDFILE;

namespace render {

class SoundFile final : public SoundIn {
public:
    ~SoundFile() override;
    SoundFile(const SoundFile &) = delete;
    SoundFile &operator=(const SoundFile &) = delete;

    int64_t frames() const override { return frames_; }
    std::pair<uint64_t, uint64_t> identity() const override { return identity_; }
    void read(int64_t first, float *out, int64_t n) override;

    // Opens `path` or returns the reading already open for the same file: a
    // SoundOpener. Throws InputError at `where` for a folder, an unreadable or
    // a non-mono file.
    static std::shared_ptr<SoundIn> open(const std::filesystem::path &path, const std::string &where);

    // A further decoding of the file, for a read that starts where no
    // reading stands: not every type seeks to a frame exactly (lossy
    // decoders) or at all, so a reading only ever goes forward.
    struct Reading {
        SNDFILE *file = nullptr;
        int64_t position = 0;  // the frame it reads next
        uint64_t last_use = 0;
        int fd = -1;           // the file's, read at `offset` without moving it
        int64_t offset = 0;    // bytes
        int64_t length = 0;    // bytes
    };

private:
    SoundFile() = default;
    Reading &reading_at(int64_t first);
    SNDFILE *file_ = nullptr;
    int64_t frames_ = 0;
    int64_t position_ = 0;  // where the next read starts without a seek
    std::string where_;
    std::string shown_;  // the path, as error lines quote it
    int fd_ = -1;        // file_'s descriptor
    // A pipe or device, or a header without a length (as a streaming encoder
    // leaves it): the frames end where the data ends.
    bool open_ended_ = false;
    std::vector<Reading *> readings_;
    uint64_t reads_ = 0;
    std::pair<uint64_t, uint64_t> identity_{};
};

}  // namespace render
