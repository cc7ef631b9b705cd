#pragma once

#include <filesystem>

namespace orvalith {

// The user's configuration directory: $XDG_CONFIG_HOME when it is an absolute path, else
// ~/.config, else the temporary directory (no home at all, as for some services).
std::filesystem::path userConfigDirectory();

}  // namespace orvalith
