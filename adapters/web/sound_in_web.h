// The page's readsf~ files, as the score reader opens them.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "sound_in.h"

namespace web {

// A SoundOpener over the files JavaScript handed the module by name.
std::shared_ptr<render::SoundIn> open_sound(const std::filesystem::path &path, const std::string &where);

}  // namespace web
