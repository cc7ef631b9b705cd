#pragma once

#include <cstdint>
#include <memory>

#include "platform/desktop_window.h"
#include "platform/pixel_buffer.h"

namespace orvalith {

class CaptureError;

// How a stream captures its window. Every frame is BGRA.
struct CaptureOptions {
  std::uint32_t width = 0;  // every frame has this size: cropped or padded with black
  std::uint32_t height = 0;
  double minimumFrameInterval = 1.0 / 60;  // seconds between two delivered frames, at least
  int queueDepth = 6;  // frames the stream may have in flight (its pool holds no more)
  bool showsCursor = true;
};

// One image of the window, stamped when it was read.
struct CapturedFrame {
  std::shared_ptr<PixelBuffer> image;  // may be null
  double presentationTime = 0;         // seconds, monotonic clock
};

// Receives what a stream produces. Every call comes on the stream's capture thread, never on the
// main thread. Once delivered, a frame's pixels are not written again by the stream (it may keep
// the frame to deliver it again).
class CaptureStreamOutput {
 public:
  virtual ~CaptureStreamOutput() = default;
  virtual void onFrame(const CapturedFrame& frame) = 0;
  // Where the window's client area is on the screen, in root coordinates: once when the capture
  // starts, then whenever the window moves or changes size (also by the window manager's hand).
  virtual void onWindowFrame(const Rect& frame) = 0;
  // The stream ended by itself (window gone, X server lost). Nothing follows this call.
  virtual void onCaptureEnded(const CaptureError& error) = 0;
};

// A running capture of one window. Created stopped by the service.
class CaptureStream {
 public:
  virtual ~CaptureStream() = default;
  // Blocks until the capture runs; throws CaptureError and stays stopped on failure.
  virtual void startCapture() = 0;
  // Blocks until the capture thread has ended; no output call follows. Does nothing when not
  // running (also after the stream stopped by itself).
  virtual void stopCapture() = 0;
  // The next opportunity delivers a frame even if the content did not change. Any thread.
  virtual void requestRefresh() = 0;
  // Replaces the options' minimum frame interval from the next frame on. Any thread.
  virtual void setMinimumFrameInterval(double seconds) = 0;
};

}  // namespace orvalith
