/*
 * Carries out WindowController requests as sway commands over one lazily opened SwayIpc. `ipc`
 * connects on demand; `run` and `find` drop the connection on any SwayIpcError, so the next call
 * connects again. Commands pick their target with [con_id=N]. `resize` reads the tree to learn the
 * decoration and position, floats a tiled window, sets the container size and puts the container
 * back. `maximumClientSize` takes the workspace area less the same decoration.
 */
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

// While sway cannot be reached, each call tries again and logs one warning per failed attempt.
SwayIpc* SwayWindowController::ipc() {
  if (!ipc_) {
    std::string error;
    ipc_ = SwayIpc::connect(SwayIpc::socketPath(), error);
    if (!ipc_) logger().warning("Windows cannot be focused or resized: {}", error);
  }
  return ipc_.get();
}

// A missing connection and a broken one both give disconnected; the broken one is dropped first.
// sway's error text gives refused.
WindowRequestResult SwayWindowController::run(const std::string& command) {
  SwayIpc* connection = ipc();
  if (!connection) return WindowRequestResult::disconnected;
  try {
    if (const std::optional<std::string> error = connection->runCommand(command)) {
      logger().debug("sway refused \"{}\": {}", command, *error);
      return WindowRequestResult::refused;
    }
    return WindowRequestResult::done;
  } catch (const SwayIpcError& error) {
    logger().warning("Lost sway's IPC socket: {}", error.what());
    ipc_.reset();
    return WindowRequestResult::disconnected;
  }
}

WindowRequestResult SwayWindowController::activate(std::uint32_t window) {
  // con_id picks the container by sway's id, not by title or app id.
  return run(fmt::format("[con_id={}] focus", window));
}

WindowRequestResult SwayWindowController::raise(std::uint32_t window) { return activate(window); }

WindowRequestResult SwayWindowController::focus(std::uint32_t window) { return activate(window); }

// The timeout goes unused: one tree read tells whether the window has focus now.
bool SwayWindowController::waitUntilActive(std::uint32_t window, std::chrono::milliseconds) {
  const std::optional<SwayWindow> found = find(window);
  return found && found->focused;
}

// Asks for the whole tree on every call; a lost socket is dropped and reads as no window.
std::optional<SwayWindow> SwayWindowController::find(std::uint32_t window) {
  SwayIpc* connection = ipc();
  if (!connection) return std::nullopt;
  try {
    return findSwayWindow(connection->request(SwayIpc::MessageType::getTree), window);
  } catch (const SwayIpcError& error) {
    logger().warning("Lost sway's IPC socket: {}", error.what());
    ipc_.reset();
  }
  return std::nullopt;
}

// sway sizes and places the container, border and title bar included, and centres a floating
// one on its old centre: the size asked for is grown by the decoration, and the window put back
// where its top left corner was. A tiled window takes the size of its tile, whatever it asks
// for: it is made floating to take the size the headset asked for.
WindowRequestResult SwayWindowController::resize(std::uint32_t window, std::uint32_t width,
                                                 std::uint32_t height) {
  // Without a connection, `find` finds nothing either.
  const auto notFound = [this] {
    // ipc_ being null after `find` means it could not connect or lost the socket, not that the
    // window is missing.
    return ipc_ ? WindowRequestResult::windowGone : WindowRequestResult::disconnected;
  };
  std::optional<SwayWindow> found = find(window);
  if (!found) return notFound();
  // The place is taken before floating is enabled, so a tiled window ends up where its tile's top
  // left corner was.
  const Rect place = found->container;
  if (!found->floating) {
    if (const auto result = run(fmt::format("[con_id={}] floating enable", window));
        result != WindowRequestResult::done) {
      return result;
    }
    logger().info("Window {} was tiled: it floats now, to take the size {}x{}", window, width,
                  height);
    // Floating windows may have another border.
    found = find(window);
    if (!found) return notFound();
  }
  const auto [decorationWidth, decorationHeight] = decoration(*found);
  // Asking for 1280x720 with a decoration of 4x28 sets the container to 1284x748.
  if (const auto result = run(fmt::format("[con_id={}] resize set width {} px height {} px", window,
                                          width + decorationWidth, height + decorationHeight));
      result != WindowRequestResult::done) {
    return result;
  }
  // The cast to long drops fractions of the position.
  return run(fmt::format("[con_id={}] move absolute position {} {}", window,
                         static_cast<long>(place.x), static_cast<long>(place.y)));
}

std::optional<ClientSize> SwayWindowController::maximumClientSize(std::uint32_t window) {
  const std::optional<SwayWindow> found = find(window);
  if (!found) return std::nullopt;
  const auto [decorationWidth, decorationHeight] = decoration(*found);
  // Never less than 1: a work area 1920 wide with a decoration 4 wide gives 1916, and an area
  // narrower than the decoration gives 1.
  const auto fit = [](double area, std::uint32_t decoration) {
    return static_cast<std::uint32_t>(std::max(1.0, area - decoration));
  };
  return ClientSize{fit(found->workArea.width, decorationWidth),
                    fit(found->workArea.height, decorationHeight)};
}

// Fractions are dropped, and a frame larger than its container counts as no decoration.
std::pair<std::uint32_t, std::uint32_t> SwayWindowController::decoration(const SwayWindow& window) {
  return {static_cast<std::uint32_t>(std::max(0.0, window.container.width - window.frame.width)),
          static_cast<std::uint32_t>(std::max(0.0, window.container.height - window.frame.height))};
}

}  // namespace orvalith::wlr
