/*
 * Maps Windows virtual-key codes to XKB key names through a fixed table of code and name pairs.
 * entries builds a hash map from that table once, on its first call, and lookup searches the map,
 * so the first lookup also triggers the build. Several codes share one name: the generic and the
 * side-specific Shift, Control and Alt codes, and both Windows key codes. A code missing from the
 * table gives no key at all.
 */
#include "input/key_code_map.h"

#include <iterator>
#include <utility>

namespace orvalith {
namespace {

// Each code appears once, so building the map drops no pair. A code added twice would keep only
// its first entry, because the range constructor skips a key that is already present.
constexpr std::pair<std::uint8_t, KeyName> kEntries[] = {
    // Letters
    {65, "AC01"},
    {66, "AB05"},
    {67, "AB03"},
    {68, "AC03"},
    {69, "AD03"},
    {70, "AC04"},
    {71, "AC05"},
    {72, "AC06"},
    {73, "AD08"},
    {74, "AC07"},
    {75, "AC08"},
    {76, "AC09"},
    {77, "AB07"},
    {78, "AB06"},
    {79, "AD09"},
    {80, "AD10"},
    {81, "AD01"},
    {82, "AD04"},
    {83, "AC02"},
    {84, "AD05"},
    {85, "AD07"},
    {86, "AB04"},
    {87, "AD02"},
    {88, "AB02"},
    {89, "AD06"},
    {90, "AB01"},
    // Digits of the main row
    {48, "AE10"},
    {49, "AE01"},
    {50, "AE02"},
    {51, "AE03"},
    {52, "AE04"},
    {53, "AE05"},
    {54, "AE06"},
    {55, "AE07"},
    {56, "AE08"},
    {57, "AE09"},
    // F1 to F12
    {112, "FK01"},
    {113, "FK02"},
    {114, "FK03"},
    {115, "FK04"},
    {116, "FK05"},
    {117, "FK06"},
    {118, "FK07"},
    {119, "FK08"},
    {120, "FK09"},
    {121, "FK10"},
    {122, "FK11"},
    {123, "FK12"},
    // Editing and navigation
    {8, "BKSP"},
    {9, "TAB"},
    {13, "RTRN"},
    {27, "ESC"},
    {32, "SPCE"},
    {33, "PGUP"},
    {34, "PGDN"},
    {35, "END"},
    {36, "HOME"},
    {37, "LEFT"},
    {38, "UP"},
    {39, "RGHT"},
    {40, "DOWN"},
    {45, "INS"},
    {46, "DELE"},
    // Modifiers; both Windows keys are the left one
    {16, "LFSH"},
    {17, "LCTL"},
    {18, "LALT"},
    {20, "CAPS"},
    {91, "LWIN"},
    {92, "LWIN"},
    {160, "LFSH"},
    {161, "RTSH"},
    {162, "LCTL"},
    {163, "RCTL"},
    {164, "LALT"},
    {165, "RALT"},
    // Numeric keypad
    {96, "KP0"},
    {97, "KP1"},
    {98, "KP2"},
    {99, "KP3"},
    {100, "KP4"},
    {101, "KP5"},
    {102, "KP6"},
    {103, "KP7"},
    {104, "KP8"},
    {105, "KP9"},
    {106, "KPMU"},
    {107, "KPAD"},
    {109, "KPSU"},
    {110, "KPDL"},
    {111, "KPDV"},
    {144, "NMLK"},
    // Punctuation
    {186, "AC10"},
    {187, "AE12"},
    {188, "AB08"},
    {189, "AE11"},
    {190, "AB09"},
    {191, "AB10"},
    {192, "TLDE"},
    {219, "AD11"},
    {220, "BKSL"},
    {221, "AD12"},
    {222, "AC11"},
};

}  // namespace

// Returns a reference to the one map, which lives for the rest of the program, so callers can hold
// on to it.
const std::unordered_map<std::uint8_t, KeyName>& KeyCodeMap::entries() {
  // A function-local static: initialised once, thread-safely, on first use.
  static const std::unordered_map<std::uint8_t, KeyName> map(std::begin(kEntries),
                                                             std::end(kEntries));
  return map;
}

// A code with no entry, 108 for instance, yields nullopt rather than some default name.
std::optional<KeyName> KeyCodeMap::lookup(std::uint8_t windowsCode) {
  const auto& map = entries();
  const auto found = map.find(windowsCode);
  if (found == map.end()) return std::nullopt;
  return found->second;
}

}  // namespace orvalith
