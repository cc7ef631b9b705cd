#include "input/focus_manager.h"

#include <fmt/format.h>

#include <algorithm>
#include <boost/asio/post.hpp>

#include "support/logger.h"

namespace orvalith {
namespace {

// A window manager under load takes a while to carry out an activation; a click posted before
// lands in whatever still covers the window, and activates that instead.
constexpr std::chrono::milliseconds kActivationWait{100};
constexpr int kActivationRequests = 2;

}  // namespace

FocusManager::FocusManager(std::shared_ptr<WindowController> controller,
                           boost::asio::any_io_executor executor)
    : controller_(std::move(controller)), executor_(std::move(executor)) {}

void FocusManager::focusWindow(std::uint32_t window, const std::string& className) {
  controller_->activate(window);
  // Raising is what a window that is gone refuses.
  if (controller_->raise(window) != WindowRequestResult::done) {
    logger().warning("No running app found for: {}", className);
    return;
  }
  logger().debug("Focused app: {}", className);
}

bool FocusManager::focusWindowBeforeClick(const InputTarget& target) {
  const std::uint32_t window = target.windowId;
  bool active = false;
  for (int request = 1; request <= kActivationRequests && !active; ++request) {
    if (!bringForward(window)) return false;
    active = controller_->waitUntilActive(window, kActivationWait);
  }
  if (active) {
    logger().debug("Made window 0x{:x} (streamed as '{}') active by its id", window, target.title);
  } else if (const auto leftOut = refusalLines_.admit(fmt::format("{:x}", window))) {
    logger().warning(
        "The window manager did not make window 0x{:x} (streamed as '{}') active; the click "
        "goes to it anyway{}",
        window, target.title, LogRateLimit::leftOutNote(*leftOut));
  }

  // Once more after the click has gone out: the window manager may have let another window
  // take over meanwhile. Not after a click on another window, though: keys go where that one
  // went. The queued task keeps the controller alive.
  *lastClicked_ = window;
  boost::asio::post(executor_, [controller = controller_, lastClicked = lastClicked_, window] {
    if (*lastClicked == window) controller->activate(window);
  });
  return true;
}

bool FocusManager::bringForward(std::uint32_t window) {
  // Activation through the window manager stands for making the application frontmost.
  if (const auto result = controller_->activate(window); result != WindowRequestResult::done) {
    logger().debug("Activating window 0x{:x} failed: {}", window, describe(result));
  }
  // Raising is what a window that is gone refuses.
  if (controller_->raise(window) != WindowRequestResult::done) return false;
  controller_->focus(window);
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
  if (const auto result = controller_->resize(target.windowId, size.width, size.height);
      result != WindowRequestResult::done) {
    logger().warning("Window manager resize failed for '{}': {}", target.title, describe(result));
    return std::nullopt;
  }
  logger().info("Resized window '{}' to {}x{}", target.title, size.width, size.height);
  return size;
}

}  // namespace orvalith
