// readsf~'s files in the page: mono float samples that JavaScript hands the
// module by name (web_file_add), since a page has no file system to open.
#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "score.h"
#include "sound_in.h"
#include "web_host.h"

// A reading holds the samples it was opened with: every line naming the
// file shares them, and a file given again under the name replaces them
// only for the lines read after.
using Samples = std::shared_ptr<const std::vector<float>>;
struct sf_private_tag {
    Samples samples;
};

namespace {

std::map<std::string, Samples> &files() {
    static std::map<std::string, Samples> f;
    return f;
}

}  // namespace

extern "C" {

// A mono file that readsf~ lines may name; returns 0 for a null name.
WEB_API(web_file_add) int32_t web_file_add(const char *name, const float *samples, uint32_t frames);

int32_t web_file_add(const char *name, const float *samples, uint32_t frames) {
    if (!name || (!samples && frames > 0)) return 0;
    files()[name] = std::make_shared<const std::vector<float>>(samples, samples + frames);
    return 1;
}

}  // extern "C"

namespace render {

SoundIn::~SoundIn() { delete file_; }

void SoundIn::read(int64_t first, float *out, int64_t n) {
    if (n <= 0) return;
    const std::vector<float> &s = *file_->samples;
    int64_t done = 0;
    if (first >= 0 && first < frames_) {
        done = std::min(n, frames_ - first);
        std::copy_n(s.data() + first, done, out);
    }
    std::fill(out + done, out + n, 0.0f);
    position_ = first + done;
}

std::shared_ptr<SoundIn> SoundIn::open(const std::filesystem::path &path, const std::string &where) {
    const std::string shown = show_token(path.string());
    auto it = files().find(path.string());
    if (it == files().end())
        throw InputError(where, "readsf~: cannot read " + shown + ": no sound file of that name was given to the page");
    std::shared_ptr<SoundIn> s(new SoundIn());
    s->file_ = new sf_private_tag{it->second};
    s->frames_ = static_cast<int64_t>(it->second->size());
    s->where_ = where;
    s->shown_ = shown;
    return s;
}

}  // namespace render
