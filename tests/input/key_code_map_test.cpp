#include "input/key_code_map.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

namespace orvalith {
namespace {

struct KeyCase {
  std::uint8_t windowsCode;
  std::optional<KeyName> key;

  friend std::ostream& operator<<(std::ostream& out, const KeyCase& c) {
    return out << int{c.windowsCode} << " -> " << c.key.value_or("none");
  }
};

class KeyCodeMapTable : public ::testing::TestWithParam<KeyCase> {};

TEST_P(KeyCodeMapTable, TranslatesByPhysicalKey) {
  EXPECT_EQ(KeyCodeMap::lookup(GetParam().windowsCode), GetParam().key)
      << "code " << int{GetParam().windowsCode};
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KeyCodeMapTable,
    ::testing::Values(
        KeyCase{65, "AC01"}, KeyCase{89, "AD06"}, KeyCase{90, "AB01"}, KeyCase{48, "AE10"},
        KeyCase{57, "AE09"}, KeyCase{186, "AC10"}, KeyCase{192, "TLDE"}, KeyCase{220, "BKSL"},
        KeyCase{91, "LWIN"}, KeyCase{92, "LWIN"},  // both Windows keys: the left one
        KeyCase{16, "LFSH"}, KeyCase{160, "LFSH"}, KeyCase{161, "RTSH"}, KeyCase{17, "LCTL"},
        KeyCase{162, "LCTL"}, KeyCase{18, "LALT"}, KeyCase{164, "LALT"}, KeyCase{165, "RALT"},
        KeyCase{108, std::nullopt}, KeyCase{109, "KPSU"}, KeyCase{96, "KP0"}, KeyCase{144, "NMLK"},
        KeyCase{112, "FK01"}, KeyCase{123, "FK12"}, KeyCase{222, "AC11"}, KeyCase{39, "RGHT"},
        KeyCase{0, std::nullopt}, KeyCase{255, std::nullopt}, KeyCase{12, std::nullopt},
        KeyCase{19, std::nullopt}, KeyCase{44, std::nullopt}, KeyCase{93, std::nullopt},
        KeyCase{124, std::nullopt}, KeyCase{143, std::nullopt}, KeyCase{145, std::nullopt}),
    [](const ::testing::TestParamInfo<KeyCase>& info) {
      return "vk" + std::to_string(info.param.windowsCode);
    });

TEST(KeyCodeMap, HoldsExactly102EntriesAgreeingWithLookup) {
  const auto& map = KeyCodeMap::entries();
  EXPECT_EQ(map.size(), 102u);
  std::size_t found = 0;
  for (int code = 0; code < 256; ++code) {
    const auto key = KeyCodeMap::lookup(static_cast<std::uint8_t>(code));
    if (!key) continue;
    ++found;
    EXPECT_EQ(map.at(static_cast<std::uint8_t>(code)), *key);
  }
  EXPECT_EQ(found, 102u);
}

}  // namespace
}  // namespace orvalith
