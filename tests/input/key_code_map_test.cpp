#include "input/key_code_map.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace orvalith {
namespace {

struct KeyCase {
  std::uint8_t windowsCode;
  std::optional<std::uint16_t> keyCode;
};

class KeyCodeMapTable : public ::testing::TestWithParam<KeyCase> {};

TEST_P(KeyCodeMapTable, TranslatesByPhysicalKey) {
  EXPECT_EQ(KeyCodeMap::lookup(GetParam().windowsCode), GetParam().keyCode)
      << "code " << int{GetParam().windowsCode};
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KeyCodeMapTable,
    ::testing::Values(
        KeyCase{65, 0}, KeyCase{90, 6}, KeyCase{48, 29}, KeyCase{57, 25}, KeyCase{53, 23},
        KeyCase{54, 22},                   // digit row not in ascending order
        KeyCase{91, 55}, KeyCase{92, 55},  // both Windows keys: left Command
        KeyCase{16, 56}, KeyCase{160, 56}, KeyCase{161, 60}, KeyCase{17, 59}, KeyCase{162, 59},
        KeyCase{18, 58}, KeyCase{164, 58}, KeyCase{165, 61}, KeyCase{108, std::nullopt},
        KeyCase{109, 78}, KeyCase{144, 71}, KeyCase{112, 122}, KeyCase{123, 111}, KeyCase{222, 39},
        KeyCase{0, std::nullopt}, KeyCase{255, std::nullopt}, KeyCase{12, std::nullopt},
        KeyCase{19, std::nullopt}, KeyCase{44, std::nullopt}, KeyCase{93, std::nullopt},
        KeyCase{124, std::nullopt}, KeyCase{143, std::nullopt}, KeyCase{145, std::nullopt}),
    [](const ::testing::TestParamInfo<KeyCase>& info) {
      return "vk" + std::to_string(info.param.windowsCode);
    });

TEST(KeyCodeMap, HoldsExactly102EntriesAgreeingWithLookup) {
  const auto& map = KeyCodeMap::vkToMacMap();
  EXPECT_EQ(map.size(), 102u);
  std::size_t found = 0;
  for (int code = 0; code < 256; ++code) {
    const auto keyCode = KeyCodeMap::lookup(static_cast<std::uint8_t>(code));
    if (!keyCode) continue;
    ++found;
    EXPECT_EQ(map.at(static_cast<std::uint8_t>(code)), *keyCode);
  }
  EXPECT_EQ(found, 102u);
}

}  // namespace
}  // namespace orvalith
