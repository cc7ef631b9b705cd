#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "media/pixel_buffer.h"

namespace orvalith {

class CaptureError;

// The content a stream captures: one window, independent of the desktop (what covers it does not
// show, it is captured also where it leaves the screen).
struct SCContentFilter {
  std::uint32_t windowID = 0;
};

enum class PixelFormat { bgra };

struct SCStreamConfiguration {
  std::uint32_t width = 0;  // every frame has this size: cropped or padded with black
  std::uint32_t height = 0;
  double minimumFrameInterval = 1.0 / 60;  // seconds between two delivered frames, at least
  int queueDepth = 6;  // frames the stream may have in flight (its pool holds no more)
  bool showsCursor = true;
  PixelFormat pixelFormat = PixelFormat::bgra;
  std::string colorSpaceName = "sRGB";
};

// The status a screen sample carries; only `complete` frames carry new content.
enum class SCFrameStatus {
  complete = 0,
  idle = 1,
  blank = 2,
  suspended = 3,
  started = 4,
  stopped = 5
};

struct ScreenSample {
  SCFrameStatus status = SCFrameStatus::complete;
  std::shared_ptr<PixelBuffer> imageBuffer;  // may be null
  double presentationTime = 0;               // seconds, monotonic clock
};

// Receives what a stream produces. Both calls come on the stream's capture thread, never on the
// main thread; the stream holds its reference to the sample's buffer only during the call.
class SCStreamOutput {
 public:
  virtual ~SCStreamOutput() = default;
  virtual void didOutputSample(const ScreenSample& sample) = 0;
  // The stream ended by itself (window gone, X server lost). Nothing follows this call.
  virtual void didStopWithError(const CaptureError& error) = 0;
};

// A running capture of one window. Created stopped by the service.
class SCStream {
 public:
  virtual ~SCStream() = default;
  // Blocks until the capture runs; throws CaptureError and stays stopped on failure.
  virtual void startCapture() = 0;
  // Blocks until the capture thread has ended; no output call follows. Does nothing when not
  // running (also after the stream stopped by itself).
  virtual void stopCapture() = 0;
  // The next opportunity delivers a frame even if the content did not change. Any thread.
  virtual void requestRefresh() = 0;
};

}  // namespace orvalith
