#pragma once

#include <cstdint>
#include <optional>
#include <unordered_map>

#include "platform/event_poster.h"

namespace orvalith {

// Windows virtual-key codes (what the headset sends) to the physical keys of a US keyboard, by
// their XKB names. Knows nothing of layouts or characters: the desktop's layout decides what the
// key types, as it would for the user's own keyboard. Fixed; built on first use; safe from any
// thread.
class KeyCodeMap {
 public:
  KeyCodeMap() = delete;

  static std::optional<KeyName> lookup(std::uint8_t windowsCode);
  static const std::unordered_map<std::uint8_t, KeyName>& entries();
};

}  // namespace orvalith
