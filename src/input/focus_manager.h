#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/window_controller.h"

namespace orvalith {

// Brings other applications' windows forward and resizes them through the window manager. Keeps
// no state of its own besides the controller; windows are found by owner process id and title,
// the handles the host keeps for a streamed window. Called on the main thread.
class FocusManager {
 public:
  // `controller` must not be null.
  explicit FocusManager(std::shared_ptr<WindowController> controller);

  // Activates the first client window whose class is `className`.
  void focusWindow(const std::string& className);
  // Activates, raises and focuses the first window of `pid` titled `windowTitle` (else the
  // process's first window, which is not given the keyboard focus), then queues one more
  // activation of it on the main executor, which runs after the caller's current event.
  void focusWindowBeforeClick(std::int32_t pid, const std::string& windowTitle);
  // Asks for a new size of the first window of `pid` titled `windowTitle`. True when the request
  // was made; the size the window takes is not read back.
  bool resizeWindow(std::int32_t pid, const std::string& windowTitle, std::uint32_t width,
                    std::uint32_t height);

 private:
  std::shared_ptr<WindowController> controller_;
};

}  // namespace orvalith
