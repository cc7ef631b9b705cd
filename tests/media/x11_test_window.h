#pragma once

#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace orvalith::testing {

// The test's own connection to $DISPLAY, for the windows it creates and draws.
class TestDisplay {
 public:
  TestDisplay();  // throws std::runtime_error without a display
  ~TestDisplay();
  TestDisplay(const TestDisplay&) = delete;
  TestDisplay& operator=(const TestDisplay&) = delete;

  xcb_connection_t* get() const { return connection_; }
  xcb_screen_t* screen() const { return screen_; }
  xcb_atom_t atom(const char* name);
  void warpPointer(int x, int y);
  // Moves the pointer as a device would (XTEST), with the events a device's motion brings.
  void movePointer(int x, int y);
  // Waits until the server has handled everything sent so far.
  void sync();

 private:
  xcb_connection_t* connection_ = nullptr;
  xcb_screen_t* screen_ = nullptr;
};

struct WindowSpec {
  std::string title;        // _NET_WM_NAME; empty: none
  std::string legacyTitle;  // WM_NAME (Latin-1); empty: none
  std::string instance = "orvtest";
  std::string wmClass;    // empty: no WM_CLASS
  std::uint32_t pid = 0;  // 0: no _NET_WM_PID
  int x = 0, y = 0, width = 200, height = 150;
  std::vector<std::uint32_t> icon;  // _NET_WM_ICON values
  std::string type;                 // e.g. "_NET_WM_WINDOW_TYPE_DOCK"; empty: none
  bool overrideRedirect = false;
  bool map = true;
  std::uint32_t background = 0x000000;
  xcb_window_t parent = XCB_NONE;  // none: a top-level window
};

// A window the test owns; destroyed with the object.
class TestWindow {
 public:
  TestWindow(TestDisplay& display, const WindowSpec& spec);
  ~TestWindow();
  TestWindow(const TestWindow&) = delete;
  TestWindow& operator=(const TestWindow&) = delete;

  xcb_window_t id() const { return window_; }
  // Waits (bounded) until the window is viewable; false on timeout.
  bool waitViewable();
  // The client area's origin in root coordinates.
  std::pair<int, int> rootOrigin();
  void fill(int x, int y, int width, int height, std::uint32_t rgb);
  // Asks for a new size (the window manager decides) and waits (bounded) until it is applied.
  void resize(int width, int height);
  bool waitSize(int width, int height);
  // Asks for the window at (x, y) of the root; under a window manager, it moves the frame.
  void moveTo(int x, int y);
  void destroy();

 private:
  TestDisplay& display_;
  xcb_window_t window_ = XCB_NONE;
  xcb_gcontext_t gc_ = XCB_NONE;
};

// `eventually` (test_waiter.h) for the X tests: true once `ready()` holds, false after `timeout`.
bool waitUntil(const std::function<bool()>& ready,
               std::chrono::milliseconds timeout = std::chrono::seconds(5));

}  // namespace orvalith::testing
