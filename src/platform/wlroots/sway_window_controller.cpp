#include "platform/wlroots/sway_window_controller.h"

#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "platform/wlroots/sway_ipc.h"
#include "platform/wlroots/sway_tree.h"
#include "support/logger.h"

namespace orvalith::wlr {

SwayWindowController::SwayWindowController() = default;
SwayWindowController::~SwayWindowController() = default;

SwayIpc* SwayWindowController::ipc() {
  if (!ipc_) {
    std::string error;
    ipc_ = SwayIpc::connect(SwayIpc::socketPath(), error);
    if (!ipc_) logger().warning("Windows cannot be focused or resized: {}", error);
  }
  return ipc_.get();
}

int SwayWindowController::run(const std::string& command) {
  SwayIpc* connection = ipc();
  if (!connection) return 1;
  try {
    if (const std::optional<std::string> error = connection->runCommand(command)) {
      logger().debug("sway refused \"{}\": {}", command, *error);
      return 1;
    }
    return 0;
  } catch (const SwayIpcError& error) {
    logger().warning("Lost sway's IPC socket: {}", error.what());
    ipc_.reset();
    return 1;
  }
}

int SwayWindowController::activate(std::uint32_t window) {
  return run(fmt::format("[con_id={}] focus", window));
}

int SwayWindowController::raise(std::uint32_t window) { return activate(window); }

int SwayWindowController::focus(std::uint32_t window) { return activate(window); }

int SwayWindowController::resize(std::uint32_t window, std::uint32_t width, std::uint32_t height) {
  return run(fmt::format("[con_id={}] resize set width {} px height {} px", window, width, height));
}

std::optional<ClientSize> SwayWindowController::maximumClientSize(std::uint32_t window) {
  SwayIpc* connection = ipc();
  if (!connection) return std::nullopt;
  try {
    const auto windows = swayWindows(connection->request(SwayIpc::MessageType::getTree));
    const auto found = std::find_if(windows.begin(), windows.end(),
                                    [&](const SwayWindow& each) { return each.id == window; });
    if (found == windows.end()) return std::nullopt;
    return ClientSize{static_cast<std::uint32_t>(std::max(1.0, found->workArea.width)),
                      static_cast<std::uint32_t>(std::max(1.0, found->workArea.height))};
  } catch (const SwayIpcError& error) {
    logger().warning("Lost sway's IPC socket: {}", error.what());
    ipc_.reset();
    return std::nullopt;
  }
}

}  // namespace orvalith::wlr
