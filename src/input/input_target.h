#pragma once

#include <cstdint>
#include <string>

#include "platform/desktop_window.h"

namespace orvalith {

// The window a stream's input is aimed at, as it is now.
struct InputTarget {
  std::uint32_t windowId = 0;
  Rect frame;                 // the client area in screen points
  std::int32_t ownerPID = 0;  // for log lines; 0 when the window does not say
  std::string title;          // for log lines
};

}  // namespace orvalith
