#include "input/key_code_map.h"

#include <utility>

namespace orvalith {
namespace {

constexpr std::pair<std::uint8_t, std::uint16_t> kEntries[] = {
    // Letters
    {65, 0},
    {66, 11},
    {67, 8},
    {68, 2},
    {69, 14},
    {70, 3},
    {71, 5},
    {72, 4},
    {73, 34},
    {74, 38},
    {75, 40},
    {76, 37},
    {77, 46},
    {78, 45},
    {79, 31},
    {80, 35},
    {81, 12},
    {82, 15},
    {83, 1},
    {84, 17},
    {85, 32},
    {86, 9},
    {87, 13},
    {88, 7},
    {89, 16},
    {90, 6},
    // Digits of the main row
    {48, 29},
    {49, 18},
    {50, 19},
    {51, 20},
    {52, 21},
    {53, 23},
    {54, 22},
    {55, 26},
    {56, 28},
    {57, 25},
    // F1 to F12
    {112, 122},
    {113, 120},
    {114, 99},
    {115, 118},
    {116, 96},
    {117, 97},
    {118, 98},
    {119, 100},
    {120, 101},
    {121, 109},
    {122, 103},
    {123, 111},
    // Editing and navigation
    {8, 51},
    {9, 48},
    {13, 36},
    {27, 53},
    {32, 49},
    {33, 116},
    {34, 121},
    {35, 119},
    {36, 115},
    {37, 123},
    {38, 126},
    {39, 124},
    {40, 125},
    {45, 114},
    {46, 117},
    // Modifiers; both Windows keys are the left Command key
    {16, 56},
    {17, 59},
    {18, 58},
    {20, 57},
    {91, 55},
    {92, 55},
    {160, 56},
    {161, 60},
    {162, 59},
    {163, 62},
    {164, 58},
    {165, 61},
    // Numeric keypad; Num Lock sits where the keypad Clear key is
    {96, 82},
    {97, 83},
    {98, 84},
    {99, 85},
    {100, 86},
    {101, 87},
    {102, 88},
    {103, 89},
    {104, 91},
    {105, 92},
    {106, 67},
    {107, 69},
    {109, 78},
    {110, 65},
    {111, 75},
    {144, 71},
    // Punctuation
    {186, 41},
    {187, 24},
    {188, 43},
    {189, 27},
    {190, 47},
    {191, 44},
    {192, 50},
    {219, 33},
    {220, 42},
    {221, 30},
    {222, 39},
};

}  // namespace

const std::unordered_map<std::uint8_t, std::uint16_t>& KeyCodeMap::vkToMacMap() {
  // A function-local static: initialised once, thread-safely, on first use.
  static const std::unordered_map<std::uint8_t, std::uint16_t> map(std::begin(kEntries),
                                                                   std::end(kEntries));
  return map;
}

std::optional<std::uint16_t> KeyCodeMap::lookup(std::uint8_t windowsCode) {
  const auto& map = vkToMacMap();
  const auto found = map.find(windowsCode);
  if (found == map.end()) return std::nullopt;
  return found->second;
}

}  // namespace orvalith
