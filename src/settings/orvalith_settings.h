#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>

namespace orvalith {

// What the numeric settings accept. The setters refuse anything else, and a stored value outside
// these loads as the default, with a warning.
inline constexpr std::uint32_t kMinBitrateKbps = 1'000;
inline constexpr std::uint32_t kMaxBitrateKbps = 500'000;
inline constexpr std::uint32_t kMinFps = 1;
inline constexpr std::uint32_t kMaxFps = 240;

// The user settings, persisted as JSON in $XDG_CONFIG_HOME/orvalith-host/settings.json. Loaded
// once at construction; every write is saved at once, atomically. Main thread only.
class OrvalithSettings {
 public:
  // Loads from `defaultPath()`.
  OrvalithSettings();
  explicit OrvalithSettings(std::filesystem::path file);
  ~OrvalithSettings();
  OrvalithSettings(const OrvalithSettings&) = delete;
  OrvalithSettings& operator=(const OrvalithSettings&) = delete;

  static std::filesystem::path defaultPath();
  const std::filesystem::path& path() const { return file_; }

  std::uint32_t targetBitrate() const { return targetBitrate_; }  // kbit/s
  std::uint32_t maxBitrate() const { return maxBitrate_; }        // kbit/s
  std::uint32_t targetFps() const { return targetFps_; }
  bool sharpeningEnabled() const { return sharpeningEnabled_; }
  float sharpness() const { return sharpness_; }
  bool vsyncEnabled() const { return vsyncEnabled_; }
  bool fullRangeColor() const { return fullRangeColor_; }
  bool launchAtLogin() const { return launchAtLogin_; }

  // The numeric setters store `value` and return true when it is in range; otherwise they change
  // nothing and return false. The max bit rate is never below the target: a target above it
  // raises the max with it, and a max below the target is refused.
  bool setTargetBitrate(std::uint64_t kbps);
  bool setMaxBitrate(std::uint64_t kbps);
  bool setTargetFps(std::uint64_t fps);
  bool setSharpness(float value);  // 0-1
  void setSharpeningEnabled(bool value);
  void setVsyncEnabled(bool value);
  void setFullRangeColor(bool value);

  // Called after every change, on the main thread.
  std::function<void()> onChange;

 private:
  // The file's JSON, kept whole so that keys we do not know survive a save. Defined in the .cpp:
  // the JSON library stays out of the many files that include this header.
  struct Document;

  void load();
  // Stores `value` under `key` and writes the file. Defined and used in the .cpp only.
  template <typename Value>
  void save(const char* key, Value value);
  void write();

  std::filesystem::path file_;
  std::unique_ptr<Document> document_;
  std::uint32_t targetBitrate_ = 20000;
  std::uint32_t maxBitrate_ = 50000;
  std::uint32_t targetFps_ = 72;
  bool sharpeningEnabled_ = false;
  float sharpness_ = 0.7f;
  bool vsyncEnabled_ = true;
  bool fullRangeColor_ = true;
  bool launchAtLogin_ = false;
};

}  // namespace orvalith
