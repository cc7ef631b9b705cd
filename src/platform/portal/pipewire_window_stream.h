#pragma once

#include <pipewire/pipewire.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/capture_stream.h"
#include "platform/pixel_compose.h"
#include "platform/screen_capture_service.h"

namespace orvalith::portal {

// Where a stream's window lies in the host's coordinates, given its size.
using PlaceWindow = std::function<Rect(int width, int height)>;

// Captures one window from a PipeWire video node the desktop shares, in shared memory, with the
// node's crop region as the window. Delivers at most one frame per interval, the newest. Runs on
// a PipeWire loop thread of its own ("orv-capture").
class PipeWireWindowStream final : public CaptureStream {
 public:
  // `connect` gives a PipeWire connection descriptor that sees node `nodeId` (ownership passes).
  PipeWireWindowStream(std::uint32_t windowId, std::uint32_t nodeId, std::function<int()> connect,
                       PlaceWindow place, const CaptureOptions& options,
                       CaptureStreamOutput& output);
  ~PipeWireWindowStream() override;
  PipeWireWindowStream(const PipeWireWindowStream&) = delete;
  PipeWireWindowStream& operator=(const PipeWireWindowStream&) = delete;

  // CaptureStream
  void startCapture() override;
  void stopCapture() override;
  void requestRefresh() override;
  void setMinimumFrameInterval(double seconds) override;

  // The desktop stopped sharing the window: the stream ends with `reason`, and does not start
  // again. Any thread; never waits for the capture.
  void endShare(const std::string& reason);

 private:
  using Clock = std::chrono::steady_clock;

  static void onStateChanged(void* data, pw_stream_state old, pw_stream_state state,
                             const char* error);
  static void onParamChanged(void* data, std::uint32_t id, const spa_pod* param);
  static void onProcess(void* data);
  static void onCoreError(void* data, std::uint32_t id, int seq, int res, const char* message);
  static void onRemoveBuffer(void* data, pw_buffer* buffer);
  static void onTimer(void* data, std::uint64_t expirations);
  static void onWake(void* data, std::uint64_t count);

  // Loop thread.
  void negotiated(const spa_pod* format);
  void deliverWhenDue();
  // False when the buffer holds no usable picture.
  bool compose(pw_buffer* buffer, PixelBuffer& frame);
  void end(CaptureError::Code code, const std::string& reason);
  // Wakes the loop thread for a request; nothing while the loop does not run.
  void wake();
  void destroy();

  const std::uint32_t windowId_;
  const std::uint32_t nodeId_;
  const std::function<int()> connect_;
  const PlaceWindow place_;
  const CaptureOptions options_;
  CaptureStreamOutput& output_;
  std::atomic<double> frameInterval_;

  pw_thread_loop* loop_ = nullptr;
  pw_context* context_ = nullptr;
  pw_core* core_ = nullptr;
  pw_stream* stream_ = nullptr;
  spa_hook coreListener_{};
  spa_hook streamListener_{};
  spa_source* timer_ = nullptr;
  spa_source* wake_ = nullptr;

  // Requests from other threads.
  std::mutex requests_;
  bool acceptingWakes_ = false;            // the loop runs and `wake_` may be signalled
  std::optional<std::string> shareEnded_;  // why, once the share ended
  std::atomic<bool> refreshWanted_ = false;

  // Loop thread (and startCapture, under the loop's lock).
  pw_stream_state state_ = PW_STREAM_STATE_UNCONNECTED;
  std::string error_;
  bool started_ = false;
  bool ended_ = false;
  std::optional<ChannelOrder> order_;
  int bufferWidth_ = 0;
  int bufferHeight_ = 0;
  Rect reported_;
  pw_buffer* held_ = nullptr;  // the newest picture, not yet delivered
  std::shared_ptr<PixelBufferPool> pool_;
  // Kept to deliver again on a refresh (copied: its pixels are never written after delivery).
  std::shared_ptr<PixelBuffer> lastDelivered_;
  Clock::time_point nextAllowed_;
};

}  // namespace orvalith::portal
