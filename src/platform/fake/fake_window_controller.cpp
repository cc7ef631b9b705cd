/*
 * Logs each window request in `calls`, in order, and answers with the result field the test set.
 * Focus always reports done. Waits for activation are logged separately in activeWaits.
 */
#include "platform/fake/fake_window_controller.h"

namespace orvalith {

WindowRequestResult FakeWindowController::activate(std::uint32_t window) {
  calls.push_back({Call::Kind::activate, window});
  return activateResult;
}

WindowRequestResult FakeWindowController::raise(std::uint32_t window) {
  calls.push_back({Call::Kind::raise, window});
  return raiseResult;
}

WindowRequestResult FakeWindowController::focus(std::uint32_t window) {
  calls.push_back({Call::Kind::focus, window});
  return WindowRequestResult::done;
}

bool FakeWindowController::waitUntilActive(std::uint32_t window, std::chrono::milliseconds) {
  activeWaits.push_back(window);
  // The timeout is ignored. With refusedWaits at 2, the waits return false, false, then true every
  // time after.
  if (refusedWaits == 0) return true;
  --refusedWaits;
  return false;
}

WindowRequestResult FakeWindowController::resize(std::uint32_t window, std::uint32_t width,
                                                 std::uint32_t height) {
  calls.push_back({Call::Kind::resize, window, width, height});
  return resizeResult;
}

}  // namespace orvalith
