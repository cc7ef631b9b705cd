// The settings file loader: the input is the whole settings.json. Whatever it holds, the loaded
// values are in their ranges (the max bit rate not below the target), plain well-typed values in
// range are taken as written, and a file that is not a JSON object is moved aside to
// settings.json.bad unchanged while a readable one stays where it was, untouched.

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "settings/orvalith_settings.h"

namespace {

namespace fs = std::filesystem;

// libFuzzer ends the process without running exit handlers, so the directory stays behind;
// scripts/fuzz.sh points TMPDIR into its own scratch directory.
const fs::path& scratchDirectory() {
  static const fs::path directory = [] {
    std::string pattern = (fs::temp_directory_path() / "orvalith-fuzz-settings-XXXXXX").string();
    FUZZ_CHECK(::mkdtemp(pattern.data()) != nullptr);
    return fs::path(pattern);
  }();
  return directory;
}

std::string readFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The stored value when it is a plain unsigned integer within [min, max].
std::optional<std::uint32_t> plainInteger(const nlohmann::json& document, const char* key,
                                          std::uint32_t min, std::uint32_t max) {
  const auto value = document.find(key);
  if (value == document.end() || !value->is_number_unsigned()) return std::nullopt;
  const auto number = value->get<std::uint64_t>();
  if (number < min || number > max) return std::nullopt;
  return static_cast<std::uint32_t>(number);
}

std::optional<bool> plainBool(const nlohmann::json& document, const char* key) {
  const auto value = document.find(key);
  if (value == document.end() || !value->is_boolean()) return std::nullopt;
  return value->get<bool>();
}

template <typename Device>
void checkDevices(const nlohmann::json& document, const char* key,
                  const std::vector<Device>& loaded) {
  const auto list = document.find(key);
  if (list == document.end() || !list->is_array()) {
    FUZZ_CHECK(loaded.empty());
    return;
  }
  std::size_t next = 0;  // loaded devices appear in the stored list in order
  for (const auto& device : loaded) {
    FUZZ_CHECK(orvalith::isIpAddress(device.address));
    while (next < list->size() &&
           !((*list)[next].is_object() &&
             (*list)[next].value("address", nlohmann::json()) == nlohmann::json(device.address) &&
             (*list)[next].value("clientName", nlohmann::json()) ==
                 nlohmann::json(device.clientName))) {
      ++next;
    }
    FUZZ_CHECK(next < list->size());
    ++next;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using orvalith::OrvalithSettings;
  const fs::path file = scratchDirectory() / "settings.json";
  const fs::path aside = scratchDirectory() / "settings.json.bad";
  fs::remove(file);
  fs::remove(aside);
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  {
    std::ofstream out(file, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }

  const OrvalithSettings settings(file);

  using orvalith::kMaxBitrateKbps;
  using orvalith::kMaxFps;
  using orvalith::kMinBitrateKbps;
  using orvalith::kMinFps;
  const std::uint32_t target = settings.targetBitrate();
  FUZZ_CHECK(target >= kMinBitrateKbps && target <= kMaxBitrateKbps);
  FUZZ_CHECK(settings.maxBitrate() >= target && settings.maxBitrate() <= kMaxBitrateKbps);
  FUZZ_CHECK(settings.targetFps() >= kMinFps && settings.targetFps() <= kMaxFps);
  FUZZ_CHECK(std::isfinite(settings.sharpness()) && settings.sharpness() > 0 &&
             settings.sharpness() <= 1);

  const auto document = nlohmann::json::parse(bytes, nullptr, /*allow_exceptions=*/false);
  if (!document.is_object()) {
    FUZZ_CHECK(!fs::exists(file));
    FUZZ_CHECK(readFile(aside) == bytes);
    FUZZ_CHECK(settings.targetBitrate() == 20000 && settings.targetFps() == 72);
    FUZZ_CHECK(settings.vsyncEnabled() && settings.fullRangeColor());
    return 0;
  }
  FUZZ_CHECK(!fs::exists(aside));
  FUZZ_CHECK(readFile(file) == bytes);

  // Plain values in range are taken as written; missing ones take their defaults, and a max
  // below the target gives way to the larger of its default and the target.
  if (const auto stored =
          plainInteger(document, "targetBitrate", kMinBitrateKbps, kMaxBitrateKbps)) {
    FUZZ_CHECK(target == *stored);
  }
  if (!document.contains("targetBitrate")) FUZZ_CHECK(target == 20000);
  if (const auto stored = plainInteger(document, "maxBitrate", target, kMaxBitrateKbps)) {
    FUZZ_CHECK(settings.maxBitrate() == *stored);
  }
  if (!document.contains("maxBitrate")) {
    FUZZ_CHECK(settings.maxBitrate() == std::max<std::uint32_t>(50000, target));
  }
  if (const auto stored = plainInteger(document, "targetFps", kMinFps, kMaxFps)) {
    FUZZ_CHECK(settings.targetFps() == *stored);
  }
  if (!document.contains("targetFps")) FUZZ_CHECK(settings.targetFps() == 72);
  if (const auto vsync = plainBool(document, "vsyncEnabled")) {
    FUZZ_CHECK(settings.vsyncEnabled() == *vsync);
  }
  if (!document.contains("vsyncEnabled")) FUZZ_CHECK(settings.vsyncEnabled());
  if (const auto full = plainBool(document, "fullRangeColor")) {
    FUZZ_CHECK(settings.fullRangeColor() == *full);
  }
  if (const auto sharpening = plainBool(document, "sharpeningEnabled")) {
    FUZZ_CHECK(settings.sharpeningEnabled() == *sharpening);
  }
  if (!document.contains("fullRangeColor")) FUZZ_CHECK(settings.fullRangeColor());
  if (!document.contains("sharpness")) FUZZ_CHECK(settings.sharpness() == 0.7f);
  if (const auto require = plainBool(document, "requireApproval")) {
    FUZZ_CHECK(settings.requireApproval() == *require);
  }
  if (!document.contains("requireApproval")) FUZZ_CHECK(settings.requireApproval());

  // The stored devices load as far as they are well formed, in their order, and nothing else.
  checkDevices(document, "trustedDevices", settings.devices().trusted);
  checkDevices(document, "deviceRequests", settings.devices().requests);
  return 0;
}
