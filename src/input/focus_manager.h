#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "input/input_target.h"
#include "platform/window_controller.h"
#include "support/log_rate_limit.h"

namespace orvalith {

// Brings other applications' windows forward and resizes them through the window manager. A
// streamed window is addressed by its id: titles change, processes own several windows and many
// windows do not name their process. Called on the thread that `executor` runs.
class FocusManager {
 public:
  // `controller` must not be null.
  FocusManager(std::shared_ptr<WindowController> controller, boost::asio::any_io_executor executor);

  // Activates and raises `window`, the streamed window of the application `className` (named in
  // the log): that window, not another one of the same application, is where keys go next.
  void focusWindow(std::uint32_t window, const std::string& className);
  // Activates, raises and focuses the target's window and waits (briefly, asking once more) until
  // the window manager has made it the active one, so that the click lands in it and not in a
  // window that still covers it. Then queues one more activation on the executor, which runs
  // after the caller's current event unless a click on another window came first. False when
  // the window is gone.
  bool focusWindowBeforeClick(const InputTarget& target);
  // Asks for a new client size of the target's window, limited to what fits in the work area of
  // its monitor. The size asked for; none when the window is gone or the request failed.
  std::optional<ClientSize> resizeWindow(const InputTarget& target, std::uint32_t width,
                                         std::uint32_t height);

 private:
  // Asks the window manager to bring `window` forward. False when the window is gone.
  bool bringForward(std::uint32_t window);

  std::shared_ptr<WindowController> controller_;
  boost::asio::any_io_executor executor_;
  // The window of the latest click; shared with the activations queued after clicks.
  std::shared_ptr<std::uint32_t> lastClicked_ = std::make_shared<std::uint32_t>(0);
  // A window manager that refuses does so click after click.
  LogRateLimit refusalLines_{10, std::chrono::seconds(10)};
};

}  // namespace orvalith
