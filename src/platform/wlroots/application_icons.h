#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

#include "platform/screen_capture_service.h"

namespace orvalith {

// The XDG data directories where desktop entries and icons are looked up.
struct IconSearchPaths {
  // Highest priority first: the data home, then the system directories.
  std::vector<std::filesystem::path> dataDirs;

  // XDG_DATA_HOME (else ~/.local/share) and XDG_DATA_DIRS (else /usr/local/share:/usr/share);
  // relative entries are skipped.
  static IconSearchPaths fromEnvironment();
};

// The icon of the application whose window reports `appId` (a Wayland app_id), for compositors
// that give windows no icon: the Icon of its desktop entry, found by file name or, ignoring
// case, by StartupWMClass, then looked up as a PNG in the hicolor theme and in pixmaps. At most
// one image; empty when there is no entry, no PNG (SVG-only icons are not rendered), the file is
// unreadable or larger than 1024x1024, or `appId` could name a path outside the data
// directories. Never throws; reads files, so call it off the main thread. Any thread.
std::vector<IconImage> applicationIcons(std::string_view appId, const IconSearchPaths& paths);

}  // namespace orvalith
