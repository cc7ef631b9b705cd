#pragma once

#include <chrono>
#include <memory>

#include "platform/window_controller.h"

namespace orvalith::portal {

class PortalShares;

// The portal neither raises nor resizes other applications' windows: focusing a shared window
// only makes it the one keys go to. `raise` succeeds for a shared window without doing anything.
// A window no longer shared counts as gone: the portal reaches no other.
class PortalWindowController final : public WindowController {
 public:
  explicit PortalWindowController(std::shared_ptr<PortalShares> shares);

  WindowRequestResult activate(std::uint32_t window) override;
  WindowRequestResult raise(std::uint32_t window) override;
  WindowRequestResult focus(std::uint32_t window) override;
  // Active is what keys go to: the window focused last.
  bool waitUntilActive(std::uint32_t window, std::chrono::milliseconds timeout) override;
  WindowRequestResult resize(std::uint32_t window, std::uint32_t width,
                             std::uint32_t height) override;
  std::optional<ClientSize> maximumClientSize(std::uint32_t window) override;

 private:
  std::shared_ptr<PortalShares> shares_;
  bool raiseExplained_ = false;
};

}  // namespace orvalith::portal
