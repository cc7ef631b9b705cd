#pragma once

#include <cstdint>
#include <string>

namespace orvalith {

// One capturable window as the client sees it.
struct WindowInfo {
  std::uint32_t id = 0;
  std::string title;
  std::string processName;
  std::string className;  // the application's WM_CLASS class
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  bool isMinimized = false;
  bool isVisible = false;
  std::string iconBase64;  // PNG, may be empty

  bool operator==(const WindowInfo&) const = default;
};

}  // namespace orvalith
