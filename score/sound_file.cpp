// readsf~'s files, opened once per device and inode and read on demand.
#include "sound_file.h"

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <utility>

#include "score.h"

namespace render {

namespace {

// Further readings beyond the first that stay open; the one used longest ago
// makes room for a new one.
constexpr std::size_t kMaxReadings = 16;

// A further reading's view of the file: its own offset, over the descriptor
// of the first reading, which pread leaves where it is.
using Reading = SoundFile::Reading;
sf_count_t reading_length(void *user) { return static_cast<Reading *>(user)->length; }
sf_count_t reading_seek(sf_count_t offset, int whence, void *user) {
    auto *r = static_cast<Reading *>(user);
    const sf_count_t base = whence == SEEK_CUR ? r->offset : whence == SEEK_END ? r->length : 0;
    if (offset < -base) return -1;
    r->offset = base + offset;
    return r->offset;
}
sf_count_t reading_read(void *to, sf_count_t count, void *user) {
    auto *r = static_cast<Reading *>(user);
    sf_count_t done = 0;
    while (done < count) {
        const ssize_t got = pread(r->fd, static_cast<char *>(to) + done, static_cast<std::size_t>(count - done), r->offset);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        done += got;
        r->offset += got;
    }
    return done;
}
sf_count_t reading_write(const void *, sf_count_t, void *) { return 0; }
sf_count_t reading_tell(void *user) { return static_cast<Reading *>(user)->offset; }

}  // namespace

SoundFile::~SoundFile() {
    for (Reading *r : readings_) {
        if (r->file) sf_close(r->file);
        delete r;
    }
    if (file_) sf_close(file_);
}

SoundFile::Reading &SoundFile::reading_at(int64_t first) {
    for (Reading *r : readings_)
        if (r->position == first) return *r;
    Reading *r = nullptr;
    if (readings_.size() < kMaxReadings) {
        readings_.push_back(new Reading);
        r = readings_.back();
    } else {
        r = *std::min_element(readings_.begin(), readings_.end(),
                              [](const Reading *a, const Reading *b) { return a->last_use < b->last_use; });
        if (r->file) sf_close(r->file);
        *r = Reading{};
    }
    struct stat st {};
    r->fd = fd_;
    r->length = fstat(fd_, &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
    r->position = -1;  // matches no read until it stands at a frame
    SF_VIRTUAL_IO io{reading_length, reading_seek, reading_read, reading_write, reading_tell};
    SF_INFO info{};
    r->file = sf_open_virtual(&io, SFM_READ, &info, r);
    if (!r->file || info.channels != 1)
        throw InputError(where_, "readsf~: cannot read " + shown_ + " again: " + sf_strerror(r->file));
    // Forward to `first` by decoding, as the first reading got there.
    std::vector<float> skipped(static_cast<std::size_t>(std::min<int64_t>(first, 4096)));
    for (int64_t at = 0; at < first;) {
        const int64_t step = std::min<int64_t>(first - at, static_cast<int64_t>(skipped.size()));
        if (sf_readf_float(r->file, skipped.data(), step) != step)
            throw InputError(where_, "readsf~: " + shown_ + " is truncated");
        at += step;
    }
    r->position = first;
    return *r;
}

void SoundFile::read(int64_t first, float *out, int64_t n) {
    if (n <= 0) return;
    int64_t done = 0;
    if (first < frames_) {
        const int64_t want = std::min(n, frames_ - first);
        // The first reading goes on where it stands; a read elsewhere (the
        // file on two inlets, or again from its start) takes a reading of
        // its own, since seeking is exact in only some types.
        SNDFILE *file = file_;
        int64_t *position = &position_;
        if (first != position_) {
            Reading &r = reading_at(first);
            r.last_use = ++reads_;
            file = r.file;
            position = &r.position;
        }
        const sf_count_t got = sf_readf_float(file, out, want);
        *position = first + (got > 0 ? got : 0);
        if (got != want && open_ended_ && got >= 0) {
            // The header held what its writer guessed, or nothing, with no
            // way back to correct it: the frames end where the data ends, as
            // a file's frames end at the file's end.
            frames_ = first + got;
        } else if (got != want) {
            throw InputError(where_, "readsf~: " + shown_ + " is truncated");
        }
        done = got > 0 ? got : 0;
    }
    std::fill(out + done, out + n, 0.0f);
}

std::shared_ptr<SoundIn> SoundFile::open(const std::filesystem::path &path, const std::string &where) {
    // By identity, not by spelling: a symbolic link and its target share one reading.
    static std::map<std::pair<dev_t, ino_t>, std::weak_ptr<SoundFile>> open_files;
    const std::string shown = show_token(path.string());
    // A pipe or device gives its frames once: named again, it would wait in
    // open() for a writer that has gone, or read on from the middle. Known by
    // stat, which does not wait.
    if (struct stat named {}; stat(path.c_str(), &named) == 0 && !S_ISREG(named.st_mode) && !S_ISDIR(named.st_mode)) {
        if (auto it = open_files.find({named.st_dev, named.st_ino}); it != open_files.end()) {
            if (std::shared_ptr<SoundFile> known = it->second.lock())
                throw InputError(where, "readsf~: " + shown + " is a stream, which gives its frames once, and " +
                                            known->where_ + " reads it already (name it once, or use a file)");
        }
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw InputError(where, "readsf~: cannot read " + shown + ": " + std::strerror(errno));
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        const int e = errno;
        ::close(fd);
        throw InputError(where, "readsf~: cannot read " + shown + ": " + std::strerror(e));
    }
    if (S_ISDIR(st.st_mode)) {
        ::close(fd);
        throw InputError(where, "readsf~: " + shown + " is a folder, not a sound file");
    }
    const std::pair<dev_t, ino_t> id{st.st_dev, st.st_ino};
    if (auto it = open_files.find(id); it != open_files.end()) {
        if (std::shared_ptr<SoundFile> known = it->second.lock()) {
            ::close(fd);
            return known;
        }
    }
    SF_INFO info{};
    SNDFILE *f = sf_open_fd(fd, SFM_READ, &info, SF_TRUE);
    if (!f) throw InputError(where, "readsf~: cannot read " + shown + ": " + sf_strerror(nullptr));
    std::shared_ptr<SoundFile> s(new SoundFile());
    s->file_ = f;
    s->fd_ = fd;
    if (info.channels != 1)
        throw InputError(where, "readsf~: " + shown + " has " + std::to_string(info.channels) +
                                    " channels; a signal inlet takes a mono file");
    s->frames_ = std::max<sf_count_t>(info.frames, 0);
    s->open_ended_ = !S_ISREG(st.st_mode) || info.frames == SF_COUNT_MAX;
    s->where_ = where;
    s->shown_ = shown;
    s->identity_ = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
    open_files[id] = s;
    return s;
}

}  // namespace render
