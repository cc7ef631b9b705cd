#include "settings/orvalith_settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <utility>

#include "support/logger.h"

namespace orvalith {
namespace {

using Json = nlohmann::json;

// Missing or unreadable values read as 0, false.
std::uint32_t readInteger(const Json& document, const char* key) {
  const auto value = document.find(key);
  if (value == document.end()) return 0;
  if (value->is_number_unsigned()) {
    const auto number = value->get<std::uint64_t>();
    return std::in_range<std::uint32_t>(number) ? static_cast<std::uint32_t>(number) : 0;
  }
  if (value->is_number_integer()) {
    const auto number = value->get<std::int64_t>();
    return std::in_range<std::uint32_t>(number) ? static_cast<std::uint32_t>(number) : 0;
  }
  if (value->is_number_float()) {
    const double number = value->get<double>();
    return number >= 0 && number <= 4294967295.0 ? static_cast<std::uint32_t>(number) : 0;
  }
  return 0;
}

float readFloat(const Json& document, const char* key) {
  const auto value = document.find(key);
  if (value == document.end() || !value->is_number()) return 0;
  // A number beyond float's range (1e39, written by hand) has no float value: unreadable.
  const double number = value->get<double>();
  if (!(std::abs(number) <= std::numeric_limits<float>::max())) return 0;
  return static_cast<float>(number);
}

bool readBool(const Json& document, const char* key) {
  const auto value = document.find(key);
  if (value == document.end()) return false;
  if (value->is_boolean()) return value->get<bool>();
  if (value->is_number()) return value->get<double>() != 0;
  return false;
}

std::string errnoText() { return std::strerror(errno); }

// Write a temporary file beside the target, flush it to disk, then rename over the target: a
// crash leaves either the old or the new file, never a torn one.
bool writeAtomically(const std::filesystem::path& file, const std::string& contents,
                     std::string& failure) {
  std::error_code error;
  std::filesystem::create_directories(file.parent_path(), error);
  if (error) {
    failure = error.message();
    return false;
  }
  const std::filesystem::path temporary = file.string() + ".tmp";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    failure = errnoText();
    return false;
  }
  ::fchmod(fd, 0600);  // a leftover temporary file may carry other permissions
  std::size_t written = 0;
  while (written < contents.size()) {
    const ssize_t n = ::write(fd, contents.data() + written, contents.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      failure = errnoText();
      ::close(fd);
      ::unlink(temporary.c_str());
      return false;
    }
    written += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    failure = errnoText();
    ::unlink(temporary.c_str());
    return false;
  }
  if (::rename(temporary.c_str(), file.c_str()) != 0) {
    failure = errnoText();
    ::unlink(temporary.c_str());
    return false;
  }
  if (const int dir = ::open(file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return true;
}

}  // namespace

struct OrvalithSettings::Document {
  Json json = Json::object();
};

OrvalithSettings::OrvalithSettings() : OrvalithSettings(defaultPath()) {}

OrvalithSettings::OrvalithSettings(std::filesystem::path file)
    : file_(std::move(file)), document_(std::make_unique<Document>()) {
  load();
}

OrvalithSettings::~OrvalithSettings() = default;

std::filesystem::path OrvalithSettings::defaultPath() {
  std::filesystem::path base;
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config == '/') {
    base = config;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    base = std::filesystem::path(home) / ".config";
  } else {
    base = std::filesystem::temp_directory_path();
  }
  return base / "orvalith-host" / "settings.json";
}

void OrvalithSettings::load() {
  std::ifstream in(file_);
  if (!in) return;  // first launch: defaults, and nothing written until something changes
  std::stringstream text;
  text << in.rdbuf();
  Json parsed = Json::parse(text.str(), nullptr, /*allow_exceptions=*/false);
  if (!parsed.is_object()) {
    // Keep the user's file for inspection instead of overwriting it with the next change.
    const std::filesystem::path aside = file_.string() + ".bad";
    std::error_code error;
    std::filesystem::rename(file_, aside, error);
    if (error) {
      logger().error("Settings file {} is unreadable and could not be moved aside: {}",
                     file_.string(), error.message());
    } else {
      logger().warning("Settings file {} is unreadable; using defaults (kept as {})",
                       file_.string(), aside.string());
    }
    return;
  }
  document_->json = std::move(parsed);
  const Json& document = document_->json;

  if (const auto v = readInteger(document, "targetBitrate"); v != 0) targetBitrate_ = v;
  if (const auto v = readInteger(document, "maxBitrate"); v != 0) maxBitrate_ = v;
  if (const auto v = readInteger(document, "targetFps"); v != 0) targetFps_ = v;
  if (const float v = readFloat(document, "sharpness"); v > 0) sharpness_ = v;
  sharpeningEnabled_ = readBool(document, "sharpeningEnabled");
  launchAtLogin_ = readBool(document, "launchAtLogin");
  if (document.contains("vsyncEnabled")) vsyncEnabled_ = readBool(document, "vsyncEnabled");
  if (document.contains("fullRangeColor")) fullRangeColor_ = readBool(document, "fullRangeColor");
}

template <typename Value>
void OrvalithSettings::save(const char* key, Value value) {
  document_->json[key] = value;
  std::string failure;
  if (!writeAtomically(file_, document_->json.dump(2) + "\n", failure)) {
    logger().error("Failed to save settings to {}: {}", file_.string(), failure);
  }
  if (onChange) onChange();
}

void OrvalithSettings::setTargetBitrate(std::uint32_t value) {
  targetBitrate_ = value;
  save("targetBitrate", targetBitrate_);
}

void OrvalithSettings::setMaxBitrate(std::uint32_t value) {
  maxBitrate_ = value;
  save("maxBitrate", maxBitrate_);
}

void OrvalithSettings::setTargetFps(std::uint32_t value) {
  targetFps_ = value;
  save("targetFps", targetFps_);
}

void OrvalithSettings::setSharpeningEnabled(bool value) {
  sharpeningEnabled_ = value;
  save("sharpeningEnabled", sharpeningEnabled_);
}

void OrvalithSettings::setSharpness(float value) {
  sharpness_ = value;
  save("sharpness", sharpness_);
}

void OrvalithSettings::setVsyncEnabled(bool value) {
  vsyncEnabled_ = value;
  save("vsyncEnabled", vsyncEnabled_);
}

void OrvalithSettings::setFullRangeColor(bool value) {
  fullRangeColor_ = value;
  save("fullRangeColor", fullRangeColor_);
}

}  // namespace orvalith
