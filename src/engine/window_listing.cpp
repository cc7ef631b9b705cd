#include "engine/window_listing.h"

#include "engine/icon_encoder.h"

namespace orvalith {

namespace {

// Frames are whole pixels on X11, but the contract is in points: truncate toward zero.
std::int32_t toInt(double points) { return static_cast<std::int32_t>(points); }

std::string iconBase64(ScreenCaptureService& service, std::uint32_t windowId) {
  try {
    return IconEncoder::iconBase64(service.windowIcons(windowId));
  } catch (const CaptureError&) {
    return {};  // a window that vanished since the listing is listed without an icon
  }
}

}  // namespace

std::vector<WindowInfo> describeWindows(const std::vector<DesktopWindow>& windows,
                                        ScreenCaptureService& service) {
  std::vector<WindowInfo> described;
  described.reserve(windows.size());
  for (const DesktopWindow& window : windows) {
    WindowInfo info;
    info.id = window.windowId;
    info.title = window.title.value_or("");
    if (window.application) {
      info.processName = window.application->applicationName;
      info.className = window.application->className;
    }
    info.x = toInt(window.frame.x);
    info.y = toInt(window.frame.y);
    info.width = toInt(window.frame.width);
    info.height = toInt(window.frame.height);
    info.isMinimized = false;
    info.isVisible = window.isOnScreen;
    info.iconBase64 = iconBase64(service, window.windowId);
    described.push_back(std::move(info));
  }
  return described;
}

}  // namespace orvalith
