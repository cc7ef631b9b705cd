// The settings file loader: the input is the whole settings.json. Whatever it holds, the loaded
// values obey their rules (bit rates and frame rate never 0, sharpness a finite positive float),
// plain well-typed values are taken as written, and a file that is not a JSON object is moved
// aside to settings.json.bad unchanged while a readable one stays where it was, untouched.

#include <unistd.h>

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

// The stored value when it is a plain unsigned integer the rules accept.
std::optional<std::uint32_t> plainInteger(const nlohmann::json& document, const char* key) {
  const auto value = document.find(key);
  if (value == document.end() || !value->is_number_unsigned()) return std::nullopt;
  const auto number = value->get<std::uint64_t>();
  if (number == 0 || number > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(number);
}

std::optional<bool> plainBool(const nlohmann::json& document, const char* key) {
  const auto value = document.find(key);
  if (value == document.end() || !value->is_boolean()) return std::nullopt;
  return value->get<bool>();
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

  FUZZ_CHECK(settings.targetBitrate() != 0);
  FUZZ_CHECK(settings.maxBitrate() != 0);
  FUZZ_CHECK(settings.targetFps() != 0);
  FUZZ_CHECK(std::isfinite(settings.sharpness()) && settings.sharpness() > 0);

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

  // Plain values are taken as written; missing ones take their defaults.
  const auto checkInteger = [&](const char* key, std::uint32_t loaded, std::uint32_t fallback) {
    if (const auto stored = plainInteger(document, key)) FUZZ_CHECK(loaded == *stored);
    if (!document.contains(key)) FUZZ_CHECK(loaded == fallback);
  };
  checkInteger("targetBitrate", settings.targetBitrate(), 20000);
  checkInteger("maxBitrate", settings.maxBitrate(), 50000);
  checkInteger("targetFps", settings.targetFps(), 72);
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
  return 0;
}
