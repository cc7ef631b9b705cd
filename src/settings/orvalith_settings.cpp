#include "settings/orvalith_settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <utility>

#include "support/logger.h"

namespace orvalith {
namespace {

using Json = nlohmann::json;

// How a stored value that means "not set" looks: the defaults take its place quietly.
enum class Unset { zero, zeroOrLess };

// The number stored under `key`, or `fallback` when it is missing, unset, not a number or outside
// [min, max] (the last two with a warning: somebody wrote it by hand, or an older host did).
template <typename Number>
Number loadNumber(const Json& document, const std::filesystem::path& file, const char* key,
                  Number fallback, double min, double max, Unset unset) {
  const auto value = document.find(key);
  if (value == document.end()) return fallback;
  if (value->is_number()) {
    const double number = value->get<double>();
    if (number == 0 || (unset == Unset::zeroOrLess && number < 0)) return fallback;
    if (number >= min && number <= max) {
      // A value too small for the type (1e-50 as a float) is as good as 0.
      const auto converted = static_cast<Number>(number);
      return converted == 0 ? fallback : converted;
    }
  }
  logger().warning("Settings file {}: \"{}\" is {}, not between {} and {}; using {}", file.string(),
                   key, value->dump(), min, max, fallback);
  return fallback;
}

bool validBitrate(std::uint64_t kbps) { return kbps >= kMinBitrateKbps && kbps <= kMaxBitrateKbps; }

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

  targetBitrate_ = loadNumber(document, file_, "targetBitrate", targetBitrate_, kMinBitrateKbps,
                              kMaxBitrateKbps, Unset::zero);
  const std::uint32_t maxDefault = maxBitrate_;
  maxBitrate_ = loadNumber(document, file_, "maxBitrate", maxDefault, kMinBitrateKbps,
                           kMaxBitrateKbps, Unset::zero);
  if (maxBitrate_ < targetBitrate_) {
    // Only a stored max is worth a word; the default quietly makes room for a higher target.
    const std::uint32_t raised = std::max(maxDefault, targetBitrate_);
    if (maxBitrate_ != maxDefault) {
      logger().warning(
          "Settings file {}: \"maxBitrate\" {} is below the target bit rate {}; using {}",
          file_.string(), maxBitrate_, targetBitrate_, raised);
    }
    maxBitrate_ = raised;
  }
  targetFps_ = loadNumber(document, file_, "targetFps", targetFps_, kMinFps, kMaxFps, Unset::zero);
  sharpness_ = loadNumber(document, file_, "sharpness", sharpness_, 0.0, 1.0, Unset::zeroOrLess);
  sharpeningEnabled_ = readBool(document, "sharpeningEnabled");
  launchAtLogin_ = readBool(document, "launchAtLogin");
  if (document.contains("vsyncEnabled")) vsyncEnabled_ = readBool(document, "vsyncEnabled");
  if (document.contains("fullRangeColor")) fullRangeColor_ = readBool(document, "fullRangeColor");
}

template <typename Value>
void OrvalithSettings::save(const char* key, Value value) {
  document_->json[key] = value;
  write();
}

void OrvalithSettings::write() {
  std::string failure;
  if (!writeAtomically(file_, document_->json.dump(2) + "\n", failure)) {
    logger().error("Failed to save settings to {}: {}", file_.string(), failure);
  }
  if (onChange) onChange();
}

bool OrvalithSettings::setTargetBitrate(std::uint64_t kbps) {
  if (!validBitrate(kbps)) return false;
  targetBitrate_ = static_cast<std::uint32_t>(kbps);
  document_->json["targetBitrate"] = targetBitrate_;
  if (maxBitrate_ < targetBitrate_) {
    maxBitrate_ = targetBitrate_;
    document_->json["maxBitrate"] = maxBitrate_;
  }
  write();
  return true;
}

bool OrvalithSettings::setMaxBitrate(std::uint64_t kbps) {
  if (!validBitrate(kbps) || kbps < targetBitrate_) return false;
  maxBitrate_ = static_cast<std::uint32_t>(kbps);
  save("maxBitrate", maxBitrate_);
  return true;
}

bool OrvalithSettings::setTargetFps(std::uint64_t fps) {
  if (fps < kMinFps || fps > kMaxFps) return false;
  targetFps_ = static_cast<std::uint32_t>(fps);
  save("targetFps", targetFps_);
  return true;
}

bool OrvalithSettings::setSharpness(float value) {
  if (!(value >= 0.0f && value <= 1.0f)) return false;
  sharpness_ = value;
  save("sharpness", sharpness_);
  return true;
}

void OrvalithSettings::setSharpeningEnabled(bool value) {
  sharpeningEnabled_ = value;
  save("sharpeningEnabled", sharpeningEnabled_);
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
