/*
 * Mirrors a JSON settings file in two forms: the parsed document, kept whole so a save preserves
 * unknown keys, and the typed values the getters read. Loading validates each key, falls back to
 * defaults for bad values and moves an unparseable file aside. Every setter goes through update.
 * It takes a cross-process flock and reloads when the file's stamp differs from the last read or
 * write. It then edits values and document together, writes atomically and records the new stamp.
 * onChange runs after the lock is released.
 */
#include "settings/orvalith_settings.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/atomic_file.h"
#include "support/config_directory.h"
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
  // Example for targetBitrate (1000-500000, Unset::zero): a missing key or 0 gives the fallback
  // quietly, while -5 and 600000 warn. 25000.9 loads as 25000. For sharpness (Unset::zeroOrLess),
  // -0.3 falls back quietly too.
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
  // Reached for strings, booleans and other non-numbers as well as for numbers out of range.
  logger().warning("Settings file {}: \"{}\" is {}, not between {} and {}; using {}", file.string(),
                   key, value->dump(), min, max, fallback);
  return fallback;
}

bool validBitrate(std::uint64_t kbps) { return kbps >= kMinBitrateKbps && kbps <= kMaxBitrateKbps; }

// A missing key or a value of another type reads as false. A number counts as true unless it is 0.
bool readBool(const Json& document, const char* key) {
  const auto value = document.find(key);
  if (value == document.end()) return false;
  if (value->is_boolean()) return value->get<bool>();
  if (value->is_number()) return value->get<double>() != 0;
  return false;
}

std::string errnoText() { return std::strerror(errno); }

// The string members of a stored device, or none when it lacks one or its address is no address.
std::optional<std::vector<std::string>> readDeviceFields(const Json& entry,
                                                         std::initializer_list<const char*> keys) {
  if (!entry.is_object()) return std::nullopt;
  std::vector<std::string> fields;
  for (const char* key : keys) {
    const auto value = entry.find(key);
    if (value == entry.end() || !value->is_string()) return std::nullopt;
    fields.push_back(value->get<std::string>());
  }
  // Callers list the address key first. Empty strings pass for the other fields.
  if (!isIpAddress(fields.front())) return std::nullopt;
  return fields;
}

// The well-formed entries of the list under `key`; the others are left out with a warning.
template <typename Device, typename Read>
std::vector<Device> loadDevices(const Json& document, const std::filesystem::path& file,
                                const char* key, Read read) {
  std::vector<Device> devices;
  const auto list = document.find(key);
  if (list == document.end()) return devices;
  if (!list->is_array()) {
    logger().warning("Settings file {}: \"{}\" is not a list; ignoring it", file.string(), key);
    return devices;
  }
  for (const Json& entry : *list) {
    auto device = read(entry);
    // Of two entries with the same address and client name the first wins, keeping the uniqueness
    // addRequest maintains.
    const bool repeated =
        device && std::any_of(devices.begin(), devices.end(), [&](const auto& known) {
          return known.address == device->address && known.clientName == device->clientName;
        });
    if (device && !repeated) {
      devices.push_back(std::move(*device));
    } else {
      logger().warning("Settings file {}: ignoring a malformed or repeated entry of \"{}\": {}",
                       file.string(), key, entry.dump());
    }
  }
  return devices;
}

std::optional<TrustedDevice> readTrustedDevice(const Json& entry) {
  const auto fields =
      readDeviceFields(entry, {"address", "clientName", "deviceType", "approvedAt"});
  if (!fields) return std::nullopt;
  return TrustedDevice{(*fields)[0], (*fields)[1], (*fields)[2], (*fields)[3]};
}

std::optional<DeviceRequest> readDeviceRequest(const Json& entry) {
  const auto fields = readDeviceFields(entry, {"address", "clientName", "deviceType", "since"});
  if (!fields) return std::nullopt;
  const auto denied = entry.find("denied");
  // Unlike readBool, only a real boolean passes. An entry without one is dropped whole.
  if (denied == entry.end() || !denied->is_boolean()) return std::nullopt;
  return DeviceRequest{(*fields)[0], (*fields)[1], (*fields)[2], (*fields)[3], denied->get<bool>()};
}

void storeDevices(Json& document, const DeviceLists& devices) {
  Json trusted = Json::array();
  for (const auto& device : devices.trusted) {
    trusted.push_back({{"address", device.address},
                       {"clientName", device.clientName},
                       {"deviceType", device.deviceType},
                       {"approvedAt", device.approvedAt}});
  }
  Json requests = Json::array();
  for (const auto& device : devices.requests) {
    requests.push_back({{"address", device.address},
                        {"clientName", device.clientName},
                        {"deviceType", device.deviceType},
                        {"since", device.since},
                        {"denied", device.denied}});
  }
  document["trustedDevices"] = std::move(trusted);
  document["deviceRequests"] = std::move(requests);
}

}  // namespace

// Serialises writers across processes; held only around a read-modify-write of the file.
class OrvalithSettings::FileLock {
 public:
  // The lock is taken on a separate file because each write replaces the settings file itself (see
  // FileStamp). A lock held on the replaced file would not exclude the next writer.
  explicit FileLock(const std::filesystem::path& file) {
    std::error_code error;
    // Creates the directory on first launch so that O_CREAT can succeed. A failure here surfaces
    // as the open error below.
    std::filesystem::create_directories(file.parent_path(), error);
    fd_ = ::open((file.string() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) {
      // Unlocked is still correct for a single writer, which is the usual case.
      logger().warning("Cannot lock settings file {}: {}", file.string(), errnoText());
      return;
    }
    // Retries only when a signal interrupts the wait; any other failure goes on unlocked. Closing
    // the descriptor releases the lock.
    while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  ~FileLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  int fd_ = -1;
};

struct OrvalithSettings::Document {
  // Stays an empty object until load finds a valid file, so the first save writes only the keys
  // set.
  Json json = Json::object();
};

OrvalithSettings::OrvalithSettings() : OrvalithSettings(defaultPath()) {}

OrvalithSettings::OrvalithSettings(std::filesystem::path file)
    : file_(std::move(file)), document_(std::make_unique<Document>()) {
  load();
}

OrvalithSettings::~OrvalithSettings() = default;

std::filesystem::path OrvalithSettings::defaultPath() {
  return userConfigDirectory() / "orvalith-host" / "settings.json";
}

bool OrvalithSettings::FileStamp::operator==(const FileStamp& other) const {
  return inode == other.inode && modified.tv_sec == other.modified.tv_sec &&
         modified.tv_nsec == other.modified.tv_nsec && size == other.size;
}

OrvalithSettings::FileStamp OrvalithSettings::stampOnDisk() const {
  struct stat info {};
  // A missing file yields the default stamp, and two such stamps compare equal, so an absent file
  // never counts as changed.
  if (::stat(file_.c_str(), &info) != 0) return {};
  return {info.st_ino, info.st_mtim, info.st_size};
}

void OrvalithSettings::load() {
  // Both are reset so that a key removed from the file reverts to its default on reload.
  values_ = Values();
  document_->json = Json::object();
  // Stamped before reading. A write that lands in between leaves the stamp older than the content,
  // so the next check reloads instead of missing that write.
  stamp_ = stampOnDisk();
  std::ifstream in(file_);
  if (!in) return;  // first launch: defaults, and nothing written until something changes
  std::stringstream text;
  text << in.rdbuf();
  // Without exceptions, a syntax error yields a discarded value. It fails is_object just as a
  // valid array or number would.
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
    // Restamped because the file is now gone and would otherwise look changed. The empty document
    // makes the next save write a fresh file.
    stamp_ = stampOnDisk();
    return;
  }
  document_->json = std::move(parsed);
  const Json& document = document_->json;
  Values& v = values_;

  v.targetBitrate = loadNumber(document, file_, "targetBitrate", v.targetBitrate, kMinBitrateKbps,
                               kMaxBitrateKbps, Unset::zero);
  // The default is kept aside to tell a stored max from the fallback. Example: a stored target of
  // 60000 with no max quietly gives max(50000, 60000) = 60000. A stored max of 10000 under a 20000
  // target warns and uses 50000.
  const std::uint32_t maxDefault = v.maxBitrate;
  v.maxBitrate = loadNumber(document, file_, "maxBitrate", maxDefault, kMinBitrateKbps,
                            kMaxBitrateKbps, Unset::zero);
  if (v.maxBitrate < v.targetBitrate) {
    // Only a stored max is worth a word; the default quietly makes room for a higher target.
    const std::uint32_t raised = std::max(maxDefault, v.targetBitrate);
    if (v.maxBitrate != maxDefault) {
      logger().warning(
          "Settings file {}: \"maxBitrate\" {} is below the target bit rate {}; using {}",
          file_.string(), v.maxBitrate, v.targetBitrate, raised);
    }
    // Only the loaded value is raised; the document keeps the stored number until a setter
    // rewrites it.
    v.maxBitrate = raised;
  }
  v.targetFps =
      loadNumber(document, file_, "targetFps", v.targetFps, kMinFps, kMaxFps, Unset::zero);
  // A stored 0 counts as unset and loads as the default 0.7.
  v.sharpness = loadNumber(document, file_, "sharpness", v.sharpness, 0.0, 1.0, Unset::zeroOrLess);
  v.sharpeningEnabled = readBool(document, "sharpeningEnabled");
  v.launchAtLogin = readBool(document, "launchAtLogin");
  // These default to true, so a missing key must not go through readBool, which would return
  // false.
  if (document.contains("vsyncEnabled")) v.vsyncEnabled = readBool(document, "vsyncEnabled");
  if (document.contains("fullRangeColor")) v.fullRangeColor = readBool(document, "fullRangeColor");
  if (document.contains("adaptiveBitrate")) {
    v.adaptiveBitrate = readBool(document, "adaptiveBitrate");
  }
  if (document.contains("requireApproval")) {
    v.requireApproval = readBool(document, "requireApproval");
  }
  v.sharedWindowTokens.clear();
  if (const auto tokens = document.find("sharedWindowTokens");
      tokens != document.end() && tokens->is_array()) {
    for (const Json& token : *tokens) {
      if (token.is_string()) v.sharedWindowTokens.push_back(token.get<std::string>());
    }
  }
  v.devices.trusted =
      loadDevices<TrustedDevice>(document, file_, "trustedDevices", readTrustedDevice);
  v.devices.requests =
      loadDevices<DeviceRequest>(document, file_, "deviceRequests", readDeviceRequest);
}

bool OrvalithSettings::reloadIfChanged() {
  // Any stamp difference reloads and notifies, even a rewrite with identical content.
  if (stampOnDisk() == stamp_) return false;
  load();
  if (onChange) onChange();
  return true;
}

template <typename Apply>
void OrvalithSettings::update(Apply apply) {
  {
    // The scope ends before onChange, so a listener that calls a setter does not block on the
    // flock this process still holds through another descriptor.
    const FileLock lock(file_);
    // If another process wrote since, apply starts from what it stored, so that change is kept.
    if (!(stampOnDisk() == stamp_)) load();
    apply();
    write();
  }
  if (onChange) onChange();
}

void OrvalithSettings::write() {
  std::string failure;
  // error_handler_t::replace writes invalid UTF-8 in a string as U+FFFD instead of throwing.
  if (!writeFileAtomically(
          file_, document_->json.dump(2, ' ', false, Json::error_handler_t::replace) + "\n", 0600,
          failure)) {
    logger().error("Failed to save settings to {}: {}", file_.string(), failure);
  }
  // Restamped even after a failed save, so this object's own write never counts as a foreign
  // change.
  stamp_ = stampOnDisk();
}

bool OrvalithSettings::setTargetBitrate(std::uint64_t kbps) {
  // Checked on the 64-bit input, so the cast below cannot truncate. Example: a target of 60000
  // with a max of 50000 stores the max as 60000 too.
  if (!validBitrate(kbps)) return false;
  update([&] {
    values_.targetBitrate = static_cast<std::uint32_t>(kbps);
    document_->json["targetBitrate"] = values_.targetBitrate;
    if (values_.maxBitrate < values_.targetBitrate) {
      values_.maxBitrate = values_.targetBitrate;
      document_->json["maxBitrate"] = values_.maxBitrate;
    }
  });
  return true;
}

bool OrvalithSettings::setMaxBitrate(std::uint64_t kbps) {
  // This check uses the target held before update reloads. The max below covers a target stored
  // meanwhile: asking for 30000 after another process stored a 40000 target gives 40000.
  if (!validBitrate(kbps) || kbps < values_.targetBitrate) return false;
  update([&] {
    // The target stored meanwhile may be higher: the max never goes below it.
    values_.maxBitrate = std::max(static_cast<std::uint32_t>(kbps), values_.targetBitrate);
    document_->json["maxBitrate"] = values_.maxBitrate;
  });
  return true;
}

bool OrvalithSettings::setTargetFps(std::uint64_t fps) {
  if (fps < kMinFps || fps > kMaxFps) return false;
  update([&] {
    values_.targetFps = static_cast<std::uint32_t>(fps);
    document_->json["targetFps"] = values_.targetFps;
  });
  return true;
}

bool OrvalithSettings::setSharpness(float value) {
  // Written as a negated range so that NaN, which fails every comparison, is refused.
  if (!(value >= 0.0f && value <= 1.0f)) return false;
  update([&] {
    values_.sharpness = value;
    document_->json["sharpness"] = value;
  });
  return true;
}

// The boolean setters write and notify even when the value does not change.
void OrvalithSettings::setSharpeningEnabled(bool value) {
  update([&] {
    values_.sharpeningEnabled = value;
    document_->json["sharpeningEnabled"] = value;
  });
}

void OrvalithSettings::setLaunchAtLogin(bool value) {
  update([&] {
    values_.launchAtLogin = value;
    document_->json["launchAtLogin"] = value;
  });
}

void OrvalithSettings::setVsyncEnabled(bool value) {
  update([&] {
    values_.vsyncEnabled = value;
    document_->json["vsyncEnabled"] = value;
  });
}

void OrvalithSettings::setFullRangeColor(bool value) {
  update([&] {
    values_.fullRangeColor = value;
    document_->json["fullRangeColor"] = value;
  });
}

void OrvalithSettings::setAdaptiveBitrate(bool value) {
  update([&] {
    values_.adaptiveBitrate = value;
    document_->json["adaptiveBitrate"] = value;
  });
}

void OrvalithSettings::setRequireApproval(bool value) {
  update([&] {
    values_.requireApproval = value;
    document_->json["requireApproval"] = value;
  });
}

void OrvalithSettings::setSharedWindowTokens(const std::vector<std::string>& tokens) {
  // Compared with the in-memory tokens, which may predate another process's write.
  if (tokens == values_.sharedWindowTokens) return;
  update([&] {
    values_.sharedWindowTokens = tokens;
    document_->json["sharedWindowTokens"] = tokens;
  });
}

void OrvalithSettings::updateDevices(const std::function<void(DeviceLists&)>& change) {
  update([&] {
    // `change` runs under the lock on freshly loaded lists. It must not call a setter of this
    // object, because the nested update would wait on that lock.
    change(values_.devices);
    // Both device arrays are replaced whole, so entries that failed to load leave the file only
    // with this save; other setters keep them.
    storeDevices(document_->json, values_.devices);
  });
}

}  // namespace orvalith
