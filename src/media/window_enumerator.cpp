/*
 * Filters the capture service's window list down to the windows worth offering for streaming, and
 * looks up one window's record by id. Each call takes a fresh snapshot from the service, so the
 * result reflects the desktop at that moment. The filter drops windows that are off screen, 50
 * points or less on a side, of a shell type, untitled, or owned by the host, which is recognised
 * by process id or class name.
 */
#include "media/window_enumerator.h"

#include <unistd.h>

#include "support/logger.h"

namespace orvalith {

const std::set<WindowType>& WindowEnumerator::excludedWindowTypes() {
  static const std::set<WindowType> types = {
      WindowType::dock,    WindowType::desktop,      WindowType::toolbar,
      WindowType::menu,    WindowType::splash,       WindowType::notification,
      WindowType::tooltip, WindowType::dropdownMenu, WindowType::popupMenu,
  };
  return types;
}

pid_t WindowEnumerator::currentProcessId() { return ::getpid(); }

WindowEnumerator::WindowEnumerator(std::shared_ptr<ScreenCaptureService> service,
                                   pid_t hostProcessId, std::string hostClassName)
    : service_(std::move(service)),
      hostProcessId_(hostProcessId),
      hostClassName_(std::move(hostClassName)) {}

bool WindowEnumerator::isHostWindow(const DesktopWindow& window) const {
  if (!window.application) return false;
  const WindowApplication& app = *window.application;
  // A process id of 0 means unknown, so it never matches. An empty host class name turns the class
  // test off, so windows whose class is empty are not taken for the host's.
  return (app.processId != 0 && app.processId == hostProcessId_) ||
         (!hostClassName_.empty() && app.className == hostClassName_);
}

std::vector<DesktopWindow> WindowEnumerator::capturableWindows() const {
  DesktopContent content = service_->desktopContent();
  std::erase_if(content.windows, [this](const DesktopWindow& window) {
    // A side of exactly 50 is dropped too: a 50 by 300 window goes, while a 51 by 300 one stays.
    return !window.isOnScreen || window.frame.width <= 50 || window.frame.height <= 50 ||
           excludedWindowTypes().contains(window.windowType) || isHostWindow(window) ||
           !window.title || window.title->empty();
  });
  logger().info("Enumerated {} capturable windows", content.windows.size());
  return std::move(content.windows);
}

std::optional<DesktopWindow> WindowEnumerator::findDesktopWindow(std::uint32_t windowId) const {
  DesktopContent content = service_->desktopContent();
  for (DesktopWindow& window : content.windows) {
    // Moves the record out of the local snapshot, which is thrown away on return.
    if (window.windowId == windowId) return std::move(window);
  }
  return std::nullopt;
}

}  // namespace orvalith
