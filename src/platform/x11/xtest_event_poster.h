#pragma once

#include <xcb/xcb.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "platform/event_poster.h"
#include "platform/x11/x11_connection.h"

namespace orvalith::x11 {

// Posts pointer and key events through the XTEST extension, so the server treats them as coming
// from its own devices. Key-map key codes become X keycodes through the server's current keyboard
// mapping. Main thread only.
class XTestEventPoster final : public EventPoster {
 public:
  // Null, with a log line, when the display cannot be opened or has no XTEST.
  static std::unique_ptr<XTestEventPoster> create(const std::string& displayName = "");

  explicit XTestEventPoster(std::unique_ptr<X11Connection> connection);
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
  // True (logged once) when the X server is gone: every request would go nowhere.
  bool connectionLost();
  void fakeInput(std::uint8_t type, std::uint8_t detail, std::int16_t x = 0, std::int16_t y = 0);
  void fakeMotion(ScreenPoint point);
  // Re-reads the keyboard and modifier mappings when the server announced a change.
  void updateMappings();
  xcb_keycode_t keycodeFor(xcb_keysym_t keysym) const;
  // The modifier row (0 Shift .. 7 Mod5) that holds `keycode`; -1 when none.
  int modifierRowOf(xcb_keycode_t keycode) const;

  std::unique_ptr<X11Connection> connection_;
  bool mappingsStale_ = true;
  bool lossReported_ = false;
  xcb_keycode_t minKeycode_ = 0;
  std::uint8_t keysymsPerKeycode_ = 0;
  std::vector<xcb_keysym_t> keysyms_;
  std::array<std::vector<xcb_keycode_t>, 8> modifierRows_;
};

}  // namespace orvalith::x11
