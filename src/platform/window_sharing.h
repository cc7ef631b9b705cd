#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace orvalith {

// On desktops where the host may not see other applications' windows by itself, the user shares
// windows with it in the desktop's own dialog; the host lists, streams and drives only those.
// Thread-safe; the blocking calls do not run on the main thread.
class WindowSharing {
 public:
  virtual ~WindowSharing() = default;

  // Opens the desktop's window picker and shares the window picked; blocks while the dialog is
  // open. The new window's id. Throws CaptureError (`cancelled` when the user dismissed it).
  virtual std::uint32_t shareWindow() = 0;
  // Stops sharing `windowId`; its stream, if any, ends.
  virtual void stopSharing(std::uint32_t windowId) = 0;

  // The desktop's tokens of the windows shared so far, which share them again at the next start
  // without a dialog; `saved` is called with the new tokens after every change.
  virtual void keepTokens(std::function<void(const std::vector<std::string>&)> saved) = 0;
  // Shares again the windows of `tokens` (blocking); a token the desktop no longer honours
  // opens the dialog or is dropped.
  virtual void restore(const std::vector<std::string>& tokens) = 0;
  // Ends a dialog that is still open, as cancelled (shutting down).
  virtual void cancelPending() = 0;
  // `changed` runs (on any thread) whenever a window is shared or stops being shared.
  virtual void onSharesChanged(std::function<void()> changed) = 0;
};

}  // namespace orvalith
