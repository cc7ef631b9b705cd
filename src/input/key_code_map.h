#pragma once

#include <cstdint>
#include <optional>
#include <unordered_map>

namespace orvalith {

// Windows virtual-key codes (what the headset sends) to the key codes of physical keys on a US
// layout that the event poster understands. Knows nothing of layouts or characters. Fixed; built
// on first use; safe from any thread.
class KeyCodeMap {
 public:
  KeyCodeMap() = delete;

  static std::optional<std::uint16_t> lookup(std::uint8_t windowsCode);
  static const std::unordered_map<std::uint8_t, std::uint16_t>& vkToMacMap();
};

}  // namespace orvalith
