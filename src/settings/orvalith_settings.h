#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "settings/device_lists.h"

namespace orvalith {

// What the numeric settings accept. The setters refuse anything else, and a stored value outside
// these loads as the default, with a warning.
inline constexpr std::uint32_t kMinBitrateKbps = 1'000;
inline constexpr std::uint32_t kMaxBitrateKbps = 500'000;
inline constexpr std::uint32_t kMinFps = 1;
inline constexpr std::uint32_t kMaxFps = 240;

// The user settings, persisted as JSON in $XDG_CONFIG_HOME/orvalith-host/settings.json. Loaded at
// construction and again by `reloadIfChanged`; every write is saved at once, atomically. Other
// processes (`orvalith-host --approve`) change the same file: each write takes the file's lock
// and starts from what is stored then, so neither side undoes the other's change. Main thread
// only.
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

  std::uint32_t targetBitrate() const { return values_.targetBitrate; }  // kbit/s
  std::uint32_t maxBitrate() const { return values_.maxBitrate; }        // kbit/s
  std::uint32_t targetFps() const { return values_.targetFps; }
  bool sharpeningEnabled() const { return values_.sharpeningEnabled; }
  float sharpness() const { return values_.sharpness; }
  bool vsyncEnabled() const { return values_.vsyncEnabled; }
  bool fullRangeColor() const { return values_.fullRangeColor; }
  // Whether the desktop starts the host at login: it follows the autostart entry, which is the
  // truth (AppState keeps the two in line).
  bool launchAtLogin() const { return values_.launchAtLogin; }
  // Whether the video follows what the link to the client carries; the target bit rate is then
  // its upper limit.
  bool adaptiveBitrate() const { return values_.adaptiveBitrate; }
  // Whether a device on the network waits for the user's approval before it is served.
  bool requireApproval() const { return values_.requireApproval; }
  const DeviceLists& devices() const { return values_.devices; }
  // The desktop's tokens that share the windows shared before again, without its dialog.
  const std::vector<std::string>& sharedWindowTokens() const { return values_.sharedWindowTokens; }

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
  void setAdaptiveBitrate(bool value);
  void setLaunchAtLogin(bool value);
  void setRequireApproval(bool value);
  void setSharedWindowTokens(const std::vector<std::string>& tokens);
  // Applies `change` to the device lists as the file holds them now, and saves them.
  void updateDevices(const std::function<void(DeviceLists&)>& change);

  // Loads the file again when it changed on disk since this object last read or wrote it; true,
  // after `onChange`, when it did.
  bool reloadIfChanged();

  // Called after every change, on the main thread.
  std::function<void()> onChange;

 private:
  // The file's JSON, kept whole so that keys we do not know survive a save. Defined in the .cpp:
  // the JSON library stays out of the many files that include this header.
  struct Document;
  class FileLock;

  struct Values {
    std::uint32_t targetBitrate = 20000;
    std::uint32_t maxBitrate = 50000;
    std::uint32_t targetFps = 72;
    bool sharpeningEnabled = false;
    float sharpness = 0.7f;
    bool vsyncEnabled = true;
    bool fullRangeColor = true;
    bool launchAtLogin = false;
    bool adaptiveBitrate = true;
    bool requireApproval = true;
    DeviceLists devices;
    std::vector<std::string> sharedWindowTokens;
  };

  // What tells a changed file apart: a write by anyone replaces it with a new one.
  struct FileStamp {
    ino_t inode = 0;
    timespec modified{};
    off_t size = -1;
    bool operator==(const FileStamp& other) const;
  };

  void load();
  // Under the file's lock: reads what is stored now, lets `apply` change it and writes it back.
  template <typename Apply>
  void update(Apply apply);
  void write();
  FileStamp stampOnDisk() const;

  std::filesystem::path file_;
  std::unique_ptr<Document> document_;
  Values values_;
  FileStamp stamp_;
};

}  // namespace orvalith
