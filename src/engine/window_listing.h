#pragma once

#include <vector>

#include "platform/screen_capture_service.h"
#include "signaling/window_info.h"

namespace orvalith {

// What the window list tells a client of each window offered: the desktop's record in the
// protocol's terms, with the application's icon (none when the window has none or went away
// meanwhile). Blocks on the display server for the icons.
std::vector<WindowInfo> describeWindows(const std::vector<DesktopWindow>& windows,
                                        ScreenCaptureService& service);

}  // namespace orvalith
