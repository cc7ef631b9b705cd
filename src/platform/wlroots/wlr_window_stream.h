#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/capture_stream.h"
#include "platform/capture_thread.h"
#include "platform/wlroots/sway_tree.h"

struct zwlr_screencopy_frame_v1;
struct zwlr_screencopy_frame_v1_listener;

namespace orvalith {
class PixelBufferPool;
}

namespace orvalith::wlr {

class ShmBuffer;
class SwayIpc;
class WaylandDisplay;

// A window capture on a wlroots desktop, on its own Wayland connection and thread: screencopy
// copies the window's rectangle of its output into shared memory. The copy waits for damage on
// that output, so an idle desktop costs nothing; a copy that shows nothing new is not delivered.
// Where the window is comes from sway's IPC: its events, a look at the tree before every frame
// that changed (moves come without an event) and a few times a second otherwise.
//
// What the output shows is what is captured: a window or popup lying over the streamed one shows
// in the stream, and the parts of the window off its output are black. While the window is not
// visible (another workspace, the scratchpad) nothing is captured. sway forgets a window that
// unmaps, so its stream ends then as for a closed window.
class WlrWindowStream : public CaptureStream {
 public:
  WlrWindowStream(std::uint32_t windowId, CaptureOptions options, CaptureStreamOutput& output);
  ~WlrWindowStream() override;
  WlrWindowStream(const WlrWindowStream&) = delete;
  WlrWindowStream& operator=(const WlrWindowStream&) = delete;

  // CaptureStream
  void startCapture() override;
  void stopCapture() override;
  void requestRefresh() override;
  void setMinimumFrameInterval(double seconds) override;

 private:
  using Clock = std::chrono::steady_clock;

  void run();
  // Throws CaptureError.
  void connect();
  void disconnect();
  // Reads where the window is now; reports a move or resize and drops a copy of the old place.
  // Throws CaptureError when the window is gone.
  void readWindow();
  void handleSwayEvents();
  void requestCopy();
  void dropCopy();

  // Screencopy frame events.
  static const zwlr_screencopy_frame_v1_listener frameListener_;
  static void onBuffer(void* data, zwlr_screencopy_frame_v1* frame, std::uint32_t format,
                       std::uint32_t width, std::uint32_t height, std::uint32_t stride);
  static void onFlags(void* data, zwlr_screencopy_frame_v1* frame, std::uint32_t flags);
  static void onReady(void* data, zwlr_screencopy_frame_v1* frame, std::uint32_t secondsHigh,
                      std::uint32_t secondsLow, std::uint32_t nanoseconds);
  static void onFailed(void* data, zwlr_screencopy_frame_v1* frame);
  static void onDamage(void* data, zwlr_screencopy_frame_v1* frame, std::uint32_t x,
                       std::uint32_t y, std::uint32_t width, std::uint32_t height);
  static void onLinuxDmabuf(void* data, zwlr_screencopy_frame_v1* frame, std::uint32_t format,
                            std::uint32_t width, std::uint32_t height);
  static void onBufferDone(void* data, zwlr_screencopy_frame_v1* frame);
  void deliver();

  // The shared-memory buffer the compositor offered for the copy in flight.
  struct Offer {
    std::uint32_t format = 0;
    int width = 0;
    int height = 0;
    int stride = 0;
    bool valid = false;
  };

  const std::uint32_t windowId_;
  const CaptureOptions options_;
  CaptureStreamOutput& output_;

  // Used by the capture thread while it runs.
  std::unique_ptr<WaylandDisplay> display_;
  std::unique_ptr<SwayIpc> queries_;
  std::unique_ptr<SwayIpc> events_;
  std::shared_ptr<PixelBufferPool> pool_;
  SwayWindow window_;
  bool treeStale_ = true;
  Clock::time_point nextTreeLook_;
  Clock::time_point nextAllowed_;
  bool pending_ = true;  // the next copy must be delivered even without damage
  // The copy in flight, the region it reads (layout coordinates) and the window's frame then.
  zwlr_screencopy_frame_v1* copy_ = nullptr;
  Rect copyRegion_;
  Rect copyFrame_;
  bool copyFailed_ = false;
  bool copyReady_ = false;
  bool yInverted_ = false;
  Clock::time_point composedAt_;  // when the compositor made the copy's content
  Offer offer_;
  bool unsupportedFormat_ = false;
  bool noMemory_ = false;
  int failedCopies_ = 0;  // in a row
  // Two buffers in turn: a copy is compared with the one before it, and delivered only when
  // something changed.
  std::unique_ptr<ShmBuffer> buffers_[2];
  int current_ = 0;
  bool previousValid_ = false;

  // Last: it stops the thread before the state the thread uses goes.
  CaptureThread thread_;
};

}  // namespace orvalith::wlr
