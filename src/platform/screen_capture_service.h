#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/capture_stream.h"
#include "platform/desktop_window.h"

namespace orvalith {

// A failure of the capture service; `what()` is a description a user can act on.
class CaptureError : public std::runtime_error {
 public:
  enum class Code {
    unavailable,
    missingExtension,
    windowNotFound,
    windowClosed,
    cancelled,
    failed
  };

  CaptureError(Code code, const std::string& description)
      : std::runtime_error(description), code_(code) {}
  Code code() const { return code_; }

 private:
  Code code_;
};

// Streams capture at a size; none has no pixels to capture. Throws CaptureError for an empty size.
inline void requireCaptureSize(std::uint32_t windowId, const CaptureOptions& options) {
  if (options.width == 0 || options.height == 0) {
    throw CaptureError(CaptureError::Code::failed,
                       "Cannot capture window " + std::to_string(windowId) + " at size " +
                           std::to_string(options.width) + "x" + std::to_string(options.height));
  }
}

// One image of a window's icon: width * height pixels, 0xAARRGGBB, not premultiplied.
struct IconImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> argb;
};

// The platform's screen-capture service: lists windows and displays and captures one window.
// Thread-safe; every operation may block on the display server, so none runs on the main thread.
class ScreenCaptureService {
 public:
  virtual ~ScreenCaptureService() = default;

  // Every window (front to back), also those not on screen, and the displays; which windows are
  // offered is WindowEnumerator's choice. Throws CaptureError when the display or a required
  // extension is missing.
  virtual DesktopContent desktopContent() = 0;

  // Every icon image the window offers (empty when none). Throws CaptureError.
  virtual std::vector<IconImage> windowIcons(std::uint32_t windowId) = 0;

  // A stopped stream of the window `windowId`, captured on its own: what covers it does not show,
  // and it is captured also where it leaves the screen. `output` must outlive the stream. Throws
  // CaptureError.
  virtual std::unique_ptr<CaptureStream> makeStream(std::uint32_t windowId,
                                                    const CaptureOptions& options,
                                                    CaptureStreamOutput& output) = 0;
};

}  // namespace orvalith
