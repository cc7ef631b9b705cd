#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/screen_capture_service.h"

namespace orvalith {

// Which windows may be offered for streaming, and which service record belongs to a window id.
// Holds no window state: every call queries the capture service afresh. Calls block on the
// display server; run them off the main thread. Thread-safe.
class WindowEnumerator {
 public:
  // The application class the host's own windows carry.
  static constexpr const char* kHostClassName = "OrvalithHost";
  // Window types that belong to the desktop shell rather than to an application.
  static const std::set<WindowType>& excludedWindowTypes();

  // The host's own windows are recognised by `hostProcessId` and by `hostClassName`.
  explicit WindowEnumerator(std::shared_ptr<ScreenCaptureService> service,
                            pid_t hostProcessId = currentProcessId(),
                            std::string hostClassName = kHostClassName);

  // The windows that may be offered for streaming, front to back: on screen, of a useful size,
  // titled, not the desktop shell's and not the host's own. Throws the service's CaptureError
  // unchanged.
  std::vector<DesktopWindow> capturableWindows() const;

  // The record of the window `windowId`, also when it is not on screen; none when no such window
  // exists. Throws the service's CaptureError.
  std::optional<DesktopWindow> findDesktopWindow(std::uint32_t windowId) const;

 private:
  static pid_t currentProcessId();
  bool isHostWindow(const DesktopWindow& window) const;

  std::shared_ptr<ScreenCaptureService> service_;
  pid_t hostProcessId_ = 0;
  std::string hostClassName_;
};

}  // namespace orvalith
