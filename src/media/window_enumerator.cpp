#include "media/window_enumerator.h"

#include <unistd.h>

#include "media/icon_encoder.h"
#include "support/logger.h"

namespace orvalith {
namespace {

// Frames are whole pixels on X11, but the contract is in points: truncate toward zero.
std::int32_t toInt(double points) { return static_cast<std::int32_t>(points); }

}  // namespace

const std::set<WindowType>& WindowEnumerator::excludedWindowTypes() {
  static const std::set<WindowType> types = {
      WindowType::dock,    WindowType::desktop,      WindowType::toolbar,
      WindowType::menu,    WindowType::splash,       WindowType::notification,
      WindowType::tooltip, WindowType::dropdownMenu, WindowType::popupMenu,
  };
  return types;
}

pid_t WindowEnumerator::currentProcessID() { return ::getpid(); }

WindowEnumerator::WindowEnumerator(std::shared_ptr<ScreenCaptureService> service,
                                   pid_t hostProcessID, std::string hostClassName)
    : service_(std::move(service)),
      hostProcessID_(hostProcessID),
      hostClassName_(std::move(hostClassName)) {}

bool WindowEnumerator::isHostWindow(const DesktopWindow& window) const {
  if (!window.owningApplication) return false;
  const RunningApplication& app = *window.owningApplication;
  return (app.processID != 0 && app.processID == hostProcessID_) ||
         (!hostClassName_.empty() && app.className == hostClassName_);
}

std::vector<WindowInfo> WindowEnumerator::enumerate() const {
  const ShareableContent content = service_->shareableContent(true, true);
  std::vector<WindowInfo> result;
  for (const DesktopWindow& window : content.windows) {
    if (!window.isOnScreen) continue;
    if (window.frame.width <= 50 || window.frame.height <= 50) continue;
    if (excludedWindowTypes().contains(window.windowType)) continue;
    if (isHostWindow(window)) continue;
    if (!window.title || window.title->empty()) continue;

    WindowInfo info;
    info.id = window.windowID;
    info.title = *window.title;
    if (window.owningApplication) {
      info.processName = window.owningApplication->applicationName;
      info.className = window.owningApplication->className;
    }
    info.x = toInt(window.frame.x);
    info.y = toInt(window.frame.y);
    info.width = toInt(window.frame.width);
    info.height = toInt(window.frame.height);
    info.isMinimized = false;
    info.isVisible = window.isOnScreen;
    info.iconBase64 = getAppIconBase64(window.windowID);
    result.push_back(std::move(info));
  }
  logger().info("Enumerated {} capturable windows", result.size());
  return result;
}

std::optional<DesktopWindow> WindowEnumerator::findDesktopWindow(std::uint32_t windowID) const {
  ShareableContent content = service_->shareableContent(false, false);
  for (DesktopWindow& window : content.windows) {
    if (window.windowID == windowID) return std::move(window);
  }
  return std::nullopt;
}

std::string WindowEnumerator::getAppIconBase64(std::uint32_t windowID) const {
  try {
    return IconEncoder::iconBase64(service_->windowIcons(windowID));
  } catch (const CaptureError&) {
    return {};  // a window that vanished since the query is listed without an icon
  }
}

}  // namespace orvalith
