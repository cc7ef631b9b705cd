#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "input/input_target.h"
#include "platform/window_controller.h"

namespace orvalith {

// Brings other applications' windows forward and resizes them through the window manager. A
// streamed window is addressed by its id: titles change and processes own several windows. Keeps
// no state of its own besides the controller. Called on the thread that `executor` runs.
class FocusManager {
 public:
  // `controller` must not be null.
  FocusManager(std::shared_ptr<WindowController> controller, boost::asio::any_io_executor executor);

  // Activates and raises `window`, the streamed window of the application `className` (named in
  // the log): that window, not another one of the same application, is where keys go next.
  void focusWindow(std::uint32_t window, const std::string& className);
  // Activates, raises and focuses the target's window, then queues one more activation of it on
  // the executor, which runs after the caller's current event. False when the window is gone.
  bool focusWindowBeforeClick(const InputTarget& target);
  // Asks for a new client size of the target's window, limited to what fits in the work area of
  // its monitor. The size asked for; none when the window is gone or the request failed.
  std::optional<ClientSize> resizeWindow(const InputTarget& target, std::uint32_t width,
                                         std::uint32_t height);

 private:
  std::shared_ptr<WindowController> controller_;
  boost::asio::any_io_executor executor_;
};

}  // namespace orvalith
