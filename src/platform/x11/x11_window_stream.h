#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/capture_stream.h"
#include "platform/capture_thread.h"
#include "platform/x11/x11_connection.h"

namespace orvalith {

class X11WindowCapturer;

// A window capture on its own X connection and thread. Frames are read from the window's
// Composite pixmap through MIT-SHM when Damage says the content changed (the first frame after
// the start and refresh requests also without damage), at most once per minimum frame interval.
class X11WindowStream : public CaptureStream {
 public:
  X11WindowStream(std::string displayName, std::uint32_t windowId, CaptureOptions options,
                  CaptureStreamOutput& output);
  ~X11WindowStream() override;
  X11WindowStream(const X11WindowStream&) = delete;
  X11WindowStream& operator=(const X11WindowStream&) = delete;

  // CaptureStream
  void startCapture() override;
  void stopCapture() override;
  void requestRefresh() override;
  void setMinimumFrameInterval(double seconds) override;

 private:
  void run();

  const std::string displayName_;
  const std::uint32_t windowId_;
  const CaptureOptions options_;
  CaptureStreamOutput& output_;

  std::unique_ptr<X11WindowCapturer> capturer_;  // used by the capture thread while it runs
  CaptureThread thread_;
};

}  // namespace orvalith
