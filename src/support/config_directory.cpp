/*
 * Picks the configuration directory from the environment: XDG_CONFIG_HOME, then HOME, then the
 * temporary directory.
 */
#include "support/config_directory.h"

#include <cstdlib>

namespace orvalith {

std::filesystem::path userConfigDirectory() {
  // A relative or empty value is passed over, as is an empty HOME below.
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config == '/') {
    return config;
  }
  if (const char* home = std::getenv("HOME"); home && *home) {
    return std::filesystem::path(home) / ".config";
  }
  return std::filesystem::temp_directory_path();
}

}  // namespace orvalith
