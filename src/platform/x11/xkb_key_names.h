#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

#include "platform/event_poster.h"

namespace orvalith::x11 {

// The X server's keycodes by XKB key name ("AD06", "LFSH", ...), aliases included: the physical
// keys, the same whatever layout maps characters onto them.
class XkbKeyNames {
 public:
  // Enables XKB on `connection` and asks for its keyboard-change events, which arrive with the
  // returned event code (layouts loaded by setxkbmap, a new keyboard). None without XKB.
  static std::optional<std::uint8_t> watch(xcb_connection_t* connection);
  // After `watch`. None when the server does not answer.
  static std::optional<XkbKeyNames> read(xcb_connection_t* connection);

  // 0 when the keyboard has no such key.
  xcb_keycode_t keycodeOf(KeyName name) const;

 private:
  std::unordered_map<std::string, xcb_keycode_t> keycodes_;
};

}  // namespace orvalith::x11
