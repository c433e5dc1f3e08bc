// readsf~'s files in the page: mono float samples that JavaScript hands the
// module by name (web_file_add), since a page has no file system to open.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "score.h"
#include "sound_in_web.h"
#include "web_host.h"

namespace {

// A reading holds the samples it was opened with: every line naming the
// file shares them, and a file given again under the name replaces them
// only for the lines read after.
std::map<std::string, render::SoundInMemory::Samples> &files() {
    static std::map<std::string, render::SoundInMemory::Samples> f;
    return f;
}

}  // namespace

namespace web {

std::shared_ptr<render::SoundIn> open_sound(const std::filesystem::path &path, const std::string &where) {
    auto it = files().find(path.string());
    if (it == files().end())
        throw render::InputError(where, "readsf~: cannot read " + render::show_token(path.string()) +
                                            ": no sound file of that name was given to the page");
    return std::make_shared<render::SoundInMemory>(it->second);
}

}  // namespace web

extern "C" {

// A mono file that readsf~ lines may name; returns 0 for a null name.
WEB_API(web_file_add) int32_t web_file_add(const char *name, const float *samples, uint32_t frames);

int32_t web_file_add(const char *name, const float *samples, uint32_t frames) {
    if (!name || (!samples && frames > 0)) return 0;
    files()[name] = std::make_shared<const std::vector<float>>(samples, samples + frames);
    return 1;
}

}  // extern "C"
