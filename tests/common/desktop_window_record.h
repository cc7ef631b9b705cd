#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/desktop_window.h"

namespace orvalith::testing {

// An on-screen window record as a capture service lists it.
inline DesktopWindow windowRecord(std::uint32_t id, std::string title, Rect frame,
                                  std::optional<WindowApplication> application = WindowApplication{
                                      "App", "App", 100}) {
  DesktopWindow window;
  window.windowId = id;
  window.title = std::move(title);
  window.frame = frame;
  window.isOnScreen = true;
  window.application = std::move(application);
  return window;
}

}  // namespace orvalith::testing
