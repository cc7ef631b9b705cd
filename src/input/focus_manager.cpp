#include "input/focus_manager.h"

#include <algorithm>
#include <vector>

#include "support/logger.h"
#include "support/main_thread.h"

namespace orvalith {
namespace {

std::vector<ClientWindow> windowsOf(const std::vector<ClientWindow>& windows, std::int32_t pid) {
  std::vector<ClientWindow> result;
  std::copy_if(windows.begin(), windows.end(), std::back_inserter(result),
               [pid](const ClientWindow& window) { return window.pid == pid; });
  return result;
}

}  // namespace

FocusManager::FocusManager(std::shared_ptr<WindowController> controller)
    : controller_(std::move(controller)) {}

void FocusManager::focusWindow(const std::string& className) {
  const auto windows = controller_->clientWindows().value_or(std::vector<ClientWindow>{});
  const auto found = std::find_if(windows.begin(), windows.end(), [&](const ClientWindow& window) {
    return window.className == className;
  });
  if (found == windows.end()) {
    logger().warning("No running app found for: {}", className);
    return;
  }
  controller_->activate(found->id);
  logger().debug("Focused app: {}", className);
}

void FocusManager::focusWindowBeforeClick(std::int32_t pid, const std::string& windowTitle) {
  const auto windows =
      windowsOf(controller_->clientWindows().value_or(std::vector<ClientWindow>{}), pid);
  if (windows.empty()) return;

  const auto titled = std::find_if(windows.begin(), windows.end(),
                                   [&](const ClientWindow& w) { return w.title == windowTitle; });
  const ClientWindow& target = titled != windows.end() ? *titled : windows.front();

  // Activation through the window manager stands for making the application frontmost.
  if (const int result = controller_->activate(target.id); result != 0) {
    logger().debug("Raising the window of PID {} failed: {}", pid, result);
  }
  controller_->raise(target.id);
  if (titled != windows.end()) {
    controller_->focus(target.id);
    logger().debug("Raised window '{}' for PID {}", windowTitle, pid);
  } else {
    logger().debug("Raised first window (title mismatch) for PID {}", pid);
  }

  // Once more after the click has gone out: the window manager may have let another window
  // take over meanwhile. The controller is kept alive by the queued task.
  MainThread::post(
      [controller = controller_, window = target.id] { controller->activate(window); });
}

bool FocusManager::resizeWindow(std::int32_t pid, const std::string& windowTitle,
                                std::uint32_t width, std::uint32_t height) {
  const auto listed = controller_->clientWindows();
  const auto windows = listed ? windowsOf(*listed, pid) : std::vector<ClientWindow>{};
  if (windows.empty()) {
    logger().warning("Cannot get windows for PID {}", pid);
    return false;
  }
  const auto titled = std::find_if(windows.begin(), windows.end(),
                                   [&](const ClientWindow& w) { return w.title == windowTitle; });
  if (titled == windows.end()) {
    logger().warning("Window '{}' not found for resize", windowTitle);
    return false;
  }
  if (const int result = controller_->resize(titled->id, width, height); result != 0) {
    logger().warning("Window manager resize failed for '{}': {}", windowTitle, result);
    return false;
  }
  logger().info("Resized window '{}' to {}x{}", windowTitle, width, height);
  return true;
}

}  // namespace orvalith
