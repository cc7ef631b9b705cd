#pragma once

#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/desktop_window.h"

namespace orvalith::testing {

// One event as a test window received it.
struct ReceivedEvent {
  std::uint8_t type = 0;    // XCB_KEY_PRESS, XCB_BUTTON_PRESS, ...
  std::uint8_t detail = 0;  // keycode or button
  int x = 0;                // pointer events: relative to the window
  int y = 0;
  std::uint16_t state = 0;  // modifiers and buttons held before the event
  int width = 0;            // XCB_CONFIGURE_NOTIFY
  int height = 0;
};

struct RecordingWindowSpec {
  std::string title;
  std::string className = "OrvalithInputTest";
  int x = 100, y = 200, width = 800, height = 600;
};

// A managed, undecorated top-level window on $DISPLAY, owned by this process (_NET_WM_PID) and
// accepting input focus, that records the input and structure events it receives. Its own
// connection; events are read only inside `waitFor`, with bounded waits.
class RecordingWindow {
 public:
  explicit RecordingWindow(const RecordingWindowSpec& spec);  // throws without a display
  ~RecordingWindow();
  RecordingWindow(const RecordingWindow&) = delete;
  RecordingWindow& operator=(const RecordingWindow&) = delete;

  xcb_window_t id() const { return window_; }
  // Reads events until `ready(received)` holds; false after `timeout`.
  bool waitFor(const std::function<bool(const std::vector<ReceivedEvent>&)>& ready,
               std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // Waits until the window manager has mapped the window and lists it among its clients.
  bool waitManaged();
  const std::vector<ReceivedEvent>& received() const { return received_; }
  void clear() { received_.clear(); }

  // The client area in root coordinates.
  Rect frame();
  // Renames the window, as terminals and editors do all the time.
  void setTitle(const std::string& title);
  // Asks the window manager to make this window the active one, as a taskbar would: it raises
  // and focuses it.
  void activate();
  // The root window's _NET_ACTIVE_WINDOW.
  xcb_window_t activeWindow();
  // The keycode that carries `keysym` in the server's keyboard mapping, unshifted unless
  // `anyLevel`; 0 when none.
  xcb_keycode_t keycodeOf(xcb_keysym_t keysym, bool anyLevel = false);
  // Whether the server's keyboard state has `keycode` down.
  bool isKeyDown(xcb_keycode_t keycode);
  // The buttons (XCB_BUTTON_MASK_*) and modifiers the server's pointer state has down.
  std::uint16_t pointerMask();

 private:
  xcb_atom_t atom(const char* name);
  bool isListed();

  xcb_connection_t* connection_ = nullptr;
  xcb_window_t root_ = XCB_NONE;
  xcb_window_t window_ = XCB_NONE;
  std::vector<ReceivedEvent> received_;
};

}  // namespace orvalith::testing
