#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvalith {

// A rectangle in points; on X11 one point is one pixel, origin at the root window's top left.
struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;

  bool operator==(const Rect&) const = default;
};

// The application that owns a window.
struct WindowApplication {
  std::string className;        // the WM_CLASS class
  std::string applicationName;  // readable: the class, else the process name
  std::int32_t processId = 0;   // _NET_WM_PID, 0 when unknown

  bool operator==(const WindowApplication&) const = default;
};

// What a window is for, from _NET_WM_WINDOW_TYPE (its first type that we know).
enum class WindowType {
  normal,
  dialog,
  utility,
  desktop,
  dock,
  toolbar,
  menu,
  splash,
  notification,
  tooltip,
  dropdownMenu,
  popupMenu,
  other,
};

// One window as the capture service sees it.
struct DesktopWindow {
  std::uint32_t windowId = 0;  // the X window id of the client window
  Rect frame;                  // the client area in root coordinates
  std::optional<std::string> title;
  bool isOnScreen = false;  // viewable and neither hidden nor minimised
  std::optional<WindowApplication> application;
  WindowType windowType = WindowType::normal;

  bool operator==(const DesktopWindow&) const = default;
};

// One monitor.
struct DisplayInfo {
  Rect frame;

  bool operator==(const DisplayInfo&) const = default;
};

// What the desktop has now: every window, front to back, on screen or not, and the displays.
struct DesktopContent {
  std::vector<DesktopWindow> windows;
  std::vector<DisplayInfo> displays;
};

}  // namespace orvalith
