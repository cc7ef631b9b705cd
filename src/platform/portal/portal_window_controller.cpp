#include "platform/portal/portal_window_controller.h"

#include <utility>

#include "platform/portal/portal_shares.h"
#include "support/logger.h"

namespace orvalith::portal {
namespace {

constexpr int kNotShared = 1;
constexpr int kCannotResize = 2;

}  // namespace

PortalWindowController::PortalWindowController(std::shared_ptr<PortalShares> shares)
    : shares_(std::move(shares)) {}

int PortalWindowController::activate(std::uint32_t window) { return focus(window); }

int PortalWindowController::raise(std::uint32_t window) {
  if (!shares_->window(window)) return kNotShared;
  if (!std::exchange(raiseExplained_, true)) {
    logger().debug("Window {} is not raised: the desktop portal cannot raise windows", window);
  }
  return 0;
}

int PortalWindowController::focus(std::uint32_t window) {
  if (!shares_->window(window)) return kNotShared;
  shares_->setFocused(window);
  return 0;
}

bool PortalWindowController::waitUntilActive(std::uint32_t window, std::chrono::milliseconds) {
  const std::optional<SharedWindow> focused = shares_->focused();
  return focused && focused->id == window;
}

int PortalWindowController::resize(std::uint32_t window, std::uint32_t, std::uint32_t) {
  logger().info("Window {} keeps its size: the desktop portal cannot resize windows", window);
  return kCannotResize;
}

std::optional<ClientSize> PortalWindowController::maximumClientSize(std::uint32_t window) {
  const std::optional<SharedWindow> shared = shares_->window(window);
  if (!shared) return std::nullopt;
  return ClientSize{static_cast<std::uint32_t>(shared->frame.width),
                    static_cast<std::uint32_t>(shared->frame.height)};
}

}  // namespace orvalith::portal
