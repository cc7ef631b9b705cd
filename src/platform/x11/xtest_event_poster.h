#pragma once

#include <xcb/xcb.h>

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/event_poster.h"
#include "platform/x11/renewable_connection.h"
#include "platform/x11/x11_connection.h"
#include "platform/x11/xkb_key_names.h"

namespace orvalith::x11 {

// Posts pointer and key events through the XTEST extension, so the server treats them as coming
// from its own devices. Keys are pressed by position: the keycode the server names as the key's
// XKB name, whatever layout is loaded. One thread at a time.
class XTestEventPoster final : public EventPoster {
 public:
  // Null, with a log line, when the display cannot be opened or has no XTEST.
  static std::unique_ptr<XTestEventPoster> create(const std::string& displayName = "");

  XTestEventPoster(std::unique_ptr<X11Connection> connection, std::string displayName);
  XTestEventPoster(const XTestEventPoster&) = delete;
  XTestEventPoster& operator=(const XTestEventPoster&) = delete;

  // EventPoster
  void moveMouse(ScreenPoint point) override;
  void warpCursor(ScreenPoint point) override;
  void buttonDown(MouseButton button, ScreenPoint point) override;
  void buttonUp(MouseButton button, ScreenPoint point) override;
  void scroll(int clicks) override;
  void postKey(const KeyEvent& event) override;

 private:
  // The live connection, its keyboard watched; null while the X server is away.
  X11Connection* connection();
  void fakeInput(X11Connection& connection, std::uint8_t type, std::uint8_t detail,
                 std::int16_t x = 0, std::int16_t y = 0);
  void fakeMotion(X11Connection& connection, ScreenPoint point);
  // Re-reads the key names and modifier mapping when the server announced a change.
  void updateMappings(X11Connection& connection);
  // The modifier row (0 Shift .. 7 Mod5) that holds `keycode`; -1 when none.
  int modifierRowOf(xcb_keycode_t keycode) const;

  RenewableConnection connection_;
  bool mappingsStale_ = true;
  bool keyboardWatched_ = false;               // XKB's events asked for on this connection
  std::optional<std::uint8_t> keyboardEvent_;  // XKB's event code; none without XKB
  std::optional<XkbKeyNames> keyNames_;
  std::array<std::vector<xcb_keycode_t>, 8> modifierRows_;
};

}  // namespace orvalith::x11
