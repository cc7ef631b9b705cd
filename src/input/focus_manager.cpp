#include "input/focus_manager.h"

#include <algorithm>
#include <boost/asio/post.hpp>
#include <vector>

#include "support/logger.h"

namespace orvalith {

FocusManager::FocusManager(std::shared_ptr<WindowController> controller,
                           boost::asio::any_io_executor executor)
    : controller_(std::move(controller)), executor_(std::move(executor)) {}

void FocusManager::focusWindow(std::uint32_t window, const std::string& className) {
  controller_->activate(window);
  // Raising is what a window that is gone refuses.
  if (controller_->raise(window) != 0) {
    logger().warning("No running app found for: {}", className);
    return;
  }
  logger().debug("Focused app: {}", className);
}

bool FocusManager::focusWindowBeforeClick(const InputTarget& target) {
  // Activation through the window manager stands for making the application frontmost.
  if (const int result = controller_->activate(target.windowId); result != 0) {
    logger().debug("Raising the window of PID {} failed: {}", target.ownerPID, result);
  }
  // Raising is what a window that is gone refuses.
  if (controller_->raise(target.windowId) != 0) return false;
  controller_->focus(target.windowId);
  logger().debug("Raised window '{}' for PID {}", target.title, target.ownerPID);

  // Once more after the click has gone out: the window manager may have let another window
  // take over meanwhile. The controller is kept alive by the queued task.
  boost::asio::post(executor_, [controller = controller_, window = target.windowId] {
    controller->activate(window);
  });
  return true;
}

std::optional<ClientSize> FocusManager::resizeWindow(const InputTarget& target, std::uint32_t width,
                                                     std::uint32_t height) {
  const std::optional<ClientSize> largest = controller_->maximumClientSize(target.windowId);
  if (!largest) {
    logger().warning("Window '{}' not found for resize", target.title);
    return std::nullopt;
  }
  const ClientSize size{std::clamp<std::uint32_t>(width, 1, largest->width),
                        std::clamp<std::uint32_t>(height, 1, largest->height)};
  if (size != ClientSize{width, height}) {
    logger().info("Resize of window '{}' to {}x{} limited to {}x{}: its monitor's work area",
                  target.title, width, height, size.width, size.height);
  }
  if (const int result = controller_->resize(target.windowId, size.width, size.height);
      result != 0) {
    logger().warning("Window manager resize failed for '{}': {}", target.title, result);
    return std::nullopt;
  }
  logger().info("Resized window '{}' to {}x{}", target.title, size.width, size.height);
  return size;
}

}  // namespace orvalith
