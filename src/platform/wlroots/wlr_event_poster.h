#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/desktop_window.h"
#include "platform/event_poster.h"

struct xkb_context;
struct xkb_keymap;
struct xkb_state;
struct zwlr_virtual_pointer_v1;
struct zwp_virtual_keyboard_v1;

namespace orvalith::wlr {

class SwayIpc;
class WaylandDisplay;

// Posts input through a virtual pointer and a virtual keyboard of the compositor's seat. Keys are
// pressed by position, with the keymap the seat uses, as on X11. The devices are made at once and
// kept; a new connection's devices get a moment before their first event, which the compositor
// would otherwise drop. One thread at a time.
class WlrEventPoster final : public EventPoster {
 public:
  WlrEventPoster();
  ~WlrEventPoster() override;
  WlrEventPoster(const WlrEventPoster&) = delete;
  WlrEventPoster& operator=(const WlrEventPoster&) = delete;

  // EventPoster
  void moveMouse(ScreenPoint point) override;
  void warpCursor(ScreenPoint point) override;
  void buttonDown(MouseButton button, ScreenPoint point) override;
  void buttonUp(MouseButton button, ScreenPoint point) override;
  void scroll(int clicks) override;
  void postKey(const KeyEvent& event) override;

 private:
  // True when the devices are ready; connects and makes them when needed.
  bool ready();
  // Connects and makes the devices; at most one attempt every few seconds.
  bool connect();
  // Compiles `text` (a US keymap when empty or broken) as the keyboard's keymap; true when
  // `text` served.
  bool useKeymap(const std::string& text);
  void disconnect();
  // False (nothing sent) while the layout is unknown.
  bool motion(ScreenPoint point);
  void button(MouseButton button, bool down, ScreenPoint point);
  // Sends what is queued and reads what the compositor said; drops the connection when broken.
  void flush();
  std::uint32_t now() const;
  std::uint32_t modifierMask(ModifierFlags flags) const;
  // The bounding box of the outputs, which absolute motion spans.
  std::optional<Rect> layout();

  std::unique_ptr<WaylandDisplay> display_;
  zwlr_virtual_pointer_v1* pointer_ = nullptr;
  zwp_virtual_keyboard_v1* keyboard_ = nullptr;
  xkb_context* xkbContext_ = nullptr;
  xkb_keymap* keymap_ = nullptr;
  xkb_state* keyState_ = nullptr;  // the keys sent so far: what is held, locked and latched
  std::chrono::steady_clock::time_point usableFrom_;
  std::chrono::steady_clock::time_point nextConnectAttempt_;
  std::unique_ptr<SwayIpc> ipc_;
  std::chrono::steady_clock::time_point nextIpcAttempt_;
  std::optional<Rect> layout_;
  std::chrono::steady_clock::time_point layoutReadAt_;
};

}  // namespace orvalith::wlr
