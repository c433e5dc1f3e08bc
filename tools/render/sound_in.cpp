// readsf~'s files, opened once per device and inode and read on demand.
#include "sound_in.h"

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

// Also closes the descriptor, which open handed over to the library.
SoundIn::~SoundIn() {
    if (file_) sf_close(file_);
}

void SoundIn::read(int64_t first, float *out, int64_t n) {
    if (n <= 0) return;
    int64_t done = 0;
    // Past the end the signal is silence. With 100 frames in the file, a read of 64 from 90 takes
    // 10 from it and fills 54 with zeros.
    if (first < frames_) {
        const int64_t want = std::min(n, frames_ - first);
        // Consecutive reads skip the seek; holders sharing this object at different places make it
        // jump. After a failed seek, -1 matches no valid start, so the next read seeks again.
        if (first != position_ && sf_seek(file_, first, SEEK_SET) != first) {
            position_ = -1;
            throw InputError(where_, "readsf~: cannot read " + shown_ + ": " + sf_strerror(file_));
        }
        const sf_count_t got = sf_readf_float(file_, out, want);
        position_ = first + (got > 0 ? got : 0);
        if (got != want) throw InputError(where_, "readsf~: " + shown_ + " is truncated");
        done = want;
    }
    std::fill(out + done, out + n, 0.0f);
}

std::shared_ptr<SoundIn> SoundIn::open(const std::filesystem::path &path, const std::string &where) {
    // By identity, not by spelling: a symbolic link and its target share one reading.
    static std::map<std::pair<dev_t, ino_t>, std::weak_ptr<SoundIn>> open_files;
    const std::string shown = show_token(path.string());
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw InputError(where, "readsf~: cannot read " + shown + ": " + std::strerror(errno));
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        // Saved first, since close may change errno.
        const int e = errno;
        ::close(fd);
        throw InputError(where, "readsf~: cannot read " + shown + ": " + std::strerror(e));
    }
    if (S_ISDIR(st.st_mode)) {
        ::close(fd);
        throw InputError(where, "readsf~: " + shown + " is a folder, not a sound file");
    }
    const std::pair<dev_t, ino_t> id{st.st_dev, st.st_ino};
    // The map holds weak pointers, so a file closes with its last holder; an expired entry is
    // replaced below. A shared object keeps the first opener's where_ and shown_ for its errors.
    if (auto it = open_files.find(id); it != open_files.end()) {
        if (std::shared_ptr<SoundIn> known = it->second.lock()) {
            ::close(fd);
            return known;
        }
    }
    SF_INFO info{};
    // SF_TRUE makes the library own fd, so sf_close closes both.
    SNDFILE *f = sf_open_fd(fd, SFM_READ, &info, SF_TRUE);
    if (!f) throw InputError(where, "readsf~: cannot read " + shown + ": " + sf_strerror(nullptr));
    std::shared_ptr<SoundIn> s(new SoundIn());
    // Stored before the channel check, so that its throw closes the file through the destructor.
    s->file_ = f;
    if (info.channels != 1)
        throw InputError(where, "readsf~: " + shown + " has " + std::to_string(info.channels) +
                                    " channels; a signal inlet takes a mono file");
    s->frames_ = std::max<sf_count_t>(info.frames, 0);
    s->where_ = where;
    s->shown_ = shown;
    open_files[id] = s;
    return s;
}

}  // namespace render
