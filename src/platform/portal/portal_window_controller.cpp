/*
 * Carries out window requests for windows shared through the portal, with PortalShares as its only
 * state. Focus and activate only record the window keys go to, raise is accepted without effect,
 * and resize is refused; any window not in the list answers windowGone.
 */
#include "platform/portal/portal_window_controller.h"

#include <utility>

#include "platform/portal/portal_shares.h"
#include "support/logger.h"

namespace orvalith::portal {

PortalWindowController::PortalWindowController(std::shared_ptr<PortalShares> shares)
    : shares_(std::move(shares)) {}

WindowRequestResult PortalWindowController::activate(std::uint32_t window) { return focus(window); }

WindowRequestResult PortalWindowController::raise(std::uint32_t window) {
  if (!shares_->window(window)) return WindowRequestResult::windowGone;
  // std::exchange returns the old flag, so the explanation is logged only on the first raise.
  if (!std::exchange(raiseExplained_, true)) {
    logger().debug("Window {} is not raised: the desktop portal cannot raise windows", window);
  }
  return WindowRequestResult::done;
}

WindowRequestResult PortalWindowController::focus(std::uint32_t window) {
  if (!shares_->window(window)) return WindowRequestResult::windowGone;
  shares_->setFocused(window);
  return WindowRequestResult::done;
}

// Focus takes effect at once, so the answer is immediate and the timeout is not used.
bool PortalWindowController::waitUntilActive(std::uint32_t window, std::chrono::milliseconds) {
  const std::optional<SharedWindow> focused = shares_->focused();
  return focused && focused->id == window;
}

WindowRequestResult PortalWindowController::resize(std::uint32_t window, std::uint32_t,
                                                   std::uint32_t) {
  logger().info("Window {} keeps its size: the desktop portal cannot resize windows", window);
  return WindowRequestResult::unsupported;
}

std::optional<ClientSize> PortalWindowController::maximumClientSize(std::uint32_t window) {
  const std::optional<SharedWindow> shared = shares_->window(window);
  if (!shared) return std::nullopt;
  // The frame carries the size the window's stream last reported, so no larger size is ever
  // offered.
  return ClientSize{static_cast<std::uint32_t>(shared->frame.width),
                    static_cast<std::uint32_t>(shared->frame.height)};
}

}  // namespace orvalith::portal
