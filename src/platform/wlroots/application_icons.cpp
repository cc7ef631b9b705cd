#include "platform/wlroots/application_icons.h"

#include <png.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace orvalith {
namespace {

namespace fs = std::filesystem;

// Bounds on the work that other programs' files and names can cause.
constexpr std::size_t kMaxAppIdBytes = 255;
constexpr int kMaxScannedEntries = 2000;
constexpr int kMaxThemeDirs = 256;
constexpr std::uintmax_t kMaxEntryBytes = 256 * 1024;  // far above any real desktop entry
constexpr png_uint_32 kMaxIconSide = 1024;
// Icons are shown at 64x64; sizes above this only when the theme has nothing smaller.
constexpr int kPreferredMaxSize = 256;

struct DesktopEntry {
  std::string icon;
  std::string startupWMClass;
};

char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) { return asciiLower(x) == asciiLower(y); });
}

std::string_view trimSpaces(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// A single path component; joined to a directory it stays inside it.
bool plainName(std::string_view name) {
  return !name.empty() && name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

// Also keeps a FIFO or device planted among the entries from blocking the read.
bool regularFile(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error);
}

// The entries of `directory` in name order, at most `budget` of them; `budget` shrinks by as many
// as were visited.
std::vector<fs::path> listDirectory(const fs::path& directory, int& budget) {
  std::vector<fs::path> entries;
  std::error_code error;
  for (fs::directory_iterator it(directory, error), end; !error && it != end && budget > 0;
       it.increment(error), --budget) {
    entries.push_back(it->path());
  }
  std::ranges::sort(entries);
  return entries;
}

// The keys of the [Desktop Entry] group; localized keys (Icon[de]) and the groups of actions do
// not name the application's own icon.
std::optional<DesktopEntry> readDesktopEntry(const fs::path& path) {
  if (!regularFile(path)) return std::nullopt;
  std::error_code error;
  const std::uintmax_t size = fs::file_size(path, error);
  if (error) return std::nullopt;
  std::string text(std::min(size, kMaxEntryBytes), '\0');
  std::ifstream in(path, std::ios::binary);
  if (!in.read(text.data(), static_cast<std::streamsize>(text.size()))) return std::nullopt;

  DesktopEntry entry;
  bool inMainGroup = false;
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    std::string_view line = std::string_view(text).substr(start, end - start);
    start = end + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      if (inMainGroup) break;
      inMainGroup = line == "[Desktop Entry]";
      continue;
    }
    const std::size_t equals = line.find('=');
    if (!inMainGroup || equals == std::string_view::npos) continue;
    const std::string_view key = trimSpaces(line.substr(0, equals));
    const std::string_view value = trimSpaces(line.substr(equals + 1));
    // A key may appear once; the first one stands.
    if (key == "Icon" && entry.icon.empty()) entry.icon = value;
    if (key == "StartupWMClass" && entry.startupWMClass.empty()) entry.startupWMClass = value;
  }
  return entry;
}

std::optional<DesktopEntry> findDesktopEntry(std::string_view appId, const IconSearchPaths& paths) {
  const std::string fileName = std::string(appId) + ".desktop";
  for (const fs::path& dir : paths.dataDirs) {
    if (const fs::path path = dir / "applications" / fileName; regularFile(path)) {
      return readDesktopEntry(path);
    }
  }
  // Many programs report their window class or a differently cased name rather than their
  // entry's name; the entry records the class as StartupWMClass.
  std::vector<fs::path> entries;
  int budget = kMaxScannedEntries;
  for (const fs::path& dir : paths.dataDirs) {
    for (fs::path& path : listDirectory(dir / "applications", budget)) {
      if (path.extension() == ".desktop") entries.push_back(std::move(path));
    }
  }
  for (const fs::path& path : entries) {
    if (equalsIgnoringCase(path.stem().string(), appId)) return readDesktopEntry(path);
  }
  for (const fs::path& path : entries) {
    std::optional<DesktopEntry> entry = readDesktopEntry(path);
    if (entry && equalsIgnoringCase(entry->startupWMClass, appId)) return entry;
  }
  return std::nullopt;
}

// 48 for a theme directory named "48x48"; none for "scalable", "48x48@2" and the like.
std::optional<int> themeSize(std::string_view dirName) {
  const std::size_t x = dirName.find('x');
  if (x == std::string_view::npos) return std::nullopt;
  int width = 0, height = 0;
  const char* const end = dirName.data() + dirName.size();
  const auto w = std::from_chars(dirName.data(), dirName.data() + x, width);
  const auto h = std::from_chars(dirName.data() + x + 1, end, height);
  if (w.ec != std::errc() || w.ptr != dirName.data() + x || h.ec != std::errc() || h.ptr != end ||
      width != height || width <= 0) {
    return std::nullopt;
  }
  return width;
}

// The PNG files that may hold icon `name`, best first: hicolor theme sizes (the largest up to
// kPreferredMaxSize, then the smallest above), then pixmaps.
std::vector<fs::path> iconFiles(std::string_view name, const IconSearchPaths& paths) {
  // Entries often write the file name instead of the icon name.
  for (std::string_view extension : {".png", ".svg", ".xpm"}) {
    if (name.ends_with(extension)) name.remove_suffix(extension.size());
  }
  if (!plainName(name)) return {};
  const std::string fileName = std::string(name) + ".png";

  std::vector<std::pair<int, fs::path>> themed;
  for (const fs::path& dir : paths.dataDirs) {
    int budget = kMaxThemeDirs;
    for (const fs::path& sizeDir : listDirectory(dir / "icons" / "hicolor", budget)) {
      const std::optional<int> size = themeSize(sizeDir.filename().string());
      if (fs::path file = sizeDir / "apps" / fileName; size && regularFile(file)) {
        themed.emplace_back(*size, std::move(file));
      }
    }
  }
  // Stable: among equal sizes the higher-priority data directory stays first.
  std::ranges::stable_sort(themed, {}, [](const auto& candidate) {
    const int size = candidate.first;
    return size <= kPreferredMaxSize ? std::pair(0, -size) : std::pair(1, size);
  });

  std::vector<fs::path> files;
  for (auto& candidate : themed) files.push_back(std::move(candidate.second));
  for (const fs::path& dir : paths.dataDirs) {
    if (fs::path file = dir / "pixmaps" / fileName; regularFile(file)) {
      files.push_back(std::move(file));
    }
  }
  return files;
}

// libpng's simplified reader reports every failure by its result; it never jumps across our
// frames.
std::optional<IconImage> readPng(const fs::path& file) {
  if (!regularFile(file)) return std::nullopt;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, file.c_str())) return std::nullopt;
  const std::unique_ptr<png_image, decltype(&png_image_free)> release(&image, png_image_free);
  if (image.width == 0 || image.height == 0 || image.width > kMaxIconSide ||
      image.height > kMaxIconSide) {
    return std::nullopt;
  }
  // Bytes in R, G, B, A order on any machine; packed into words below, whatever the byte order.
  image.format = PNG_FORMAT_RGBA;
  std::vector<std::uint8_t> rgba(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr)) return std::nullopt;

  IconImage icon;
  icon.width = static_cast<int>(image.width);
  icon.height = static_cast<int>(image.height);
  icon.argb.reserve(rgba.size() / 4);
  for (std::size_t i = 0; i + 4 <= rgba.size(); i += 4) {
    icon.argb.push_back(std::uint32_t{rgba[i + 3]} << 24 | std::uint32_t{rgba[i]} << 16 |
                        std::uint32_t{rgba[i + 1]} << 8 | rgba[i + 2]);
  }
  return icon;
}

std::optional<IconImage> readIcon(std::string_view icon, const IconSearchPaths& paths) {
  if (icon.starts_with('/')) {
    const fs::path file(icon);
    if (!equalsIgnoringCase(file.extension().string(), ".png")) return std::nullopt;
    return readPng(file);
  }
  for (const fs::path& file : iconFiles(icon, paths)) {
    if (std::optional<IconImage> image = readPng(file)) return image;
  }
  return std::nullopt;
}

}  // namespace

IconSearchPaths IconSearchPaths::fromEnvironment() {
  // Relative paths in these variables are invalid by the base directory rules.
  const auto absolute = [](std::string_view path) { return path.starts_with('/'); };
  IconSearchPaths paths;
  const char* dataHome = std::getenv("XDG_DATA_HOME");
  const char* home = std::getenv("HOME");
  if (dataHome && absolute(dataHome)) {
    paths.dataDirs.emplace_back(dataHome);
  } else if (home && absolute(home)) {
    paths.dataDirs.push_back(fs::path(home) / ".local" / "share");
  }
  const char* dataDirs = std::getenv("XDG_DATA_DIRS");
  std::string_view list = dataDirs && *dataDirs ? dataDirs : "/usr/local/share:/usr/share";
  while (!list.empty()) {
    const std::size_t colon = std::min(list.find(':'), list.size());
    if (const std::string_view dir = list.substr(0, colon); absolute(dir)) {
      paths.dataDirs.emplace_back(dir);
    }
    list.remove_prefix(std::min(colon + 1, list.size()));
  }
  return paths;
}

std::vector<IconImage> applicationIcons(std::string_view appId, const IconSearchPaths& paths) {
  // The name comes from other programs: a leading dot would allow "..", and the length bounds
  // the file name.
  if (!plainName(appId) || appId.front() == '.' || appId.size() > kMaxAppIdBytes) return {};
  std::vector<IconImage> icons;
  try {
    const std::optional<DesktopEntry> entry = findDesktopEntry(appId, paths);
    if (!entry || entry->icon.empty()) return icons;
    if (std::optional<IconImage> image = readIcon(entry->icon, paths)) {
      icons.push_back(std::move(*image));
    }
  } catch (const std::exception&) {
    // Only allocation and path conversion throw here; a window without an icon still streams.
  }
  return icons;
}

}  // namespace orvalith
