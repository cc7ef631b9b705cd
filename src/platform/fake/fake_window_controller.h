#pragma once

#include <optional>
#include <vector>

#include "platform/window_controller.h"

namespace orvalith {

// A scripted window list that records every request made about it.
class FakeWindowController final : public WindowController {
 public:
  struct Call {
    enum class Kind { activate, raise, focus, resize };
    Kind kind = Kind::activate;
    std::uint32_t window = 0;
    std::uint32_t width = 0;  // resize
    std::uint32_t height = 0;

    bool operator==(const Call&) const = default;
  };

  // WindowController
  WindowRequestResult activate(std::uint32_t window) override;
  WindowRequestResult raise(std::uint32_t window) override;
  WindowRequestResult focus(std::uint32_t window) override;
  bool waitUntilActive(std::uint32_t window, std::chrono::milliseconds timeout) override;
  WindowRequestResult resize(std::uint32_t window, std::uint32_t width,
                             std::uint32_t height) override;
  std::optional<ClientSize> maximumClientSize(std::uint32_t) override { return maximumSize; }

  // Returned by the matching requests.
  WindowRequestResult activateResult = WindowRequestResult::done;
  WindowRequestResult raiseResult = WindowRequestResult::done;
  WindowRequestResult resizeResult = WindowRequestResult::done;
  std::optional<ClientSize> maximumSize = ClientSize{1920, 1080};
  // How many waits find the window not active, before later ones find it active.
  int refusedWaits = 0;
  std::vector<Call> calls;
  // The window of every wait for activation; `calls` lists the requests only.
  std::vector<std::uint32_t> activeWaits;
};

}  // namespace orvalith
