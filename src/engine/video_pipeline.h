#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "engine/atomic_flag.h"
#include "engine/link_adaptation.h"
#include "engine/video_frame_sender.h"
#include "media/cas_processor.h"
#include "media/frame_scaler.h"
#include "media/video_encoder.h"
#include "media/window_capture.h"
#include "platform/desktop_window.h"

namespace orvalith {

// One window's video at one size: capture → scaling (windows larger than the encoder takes) →
// sharpening (optional) → encoder → VideoFrameSender. A new size takes a new pipeline.
//
// Built on the main thread (the encoder is set up there); `start` and `stop` block on the display
// server and belong on the blocking pool. `requestKeyframe` from any thread.
class VideoPipeline : public std::enable_shared_from_this<VideoPipeline> {
 public:
  // The longest side libx264 encodes at the levels a stream uses; a larger window streams scaled
  // down to fit.
  static constexpr std::uint32_t kLongestSide = 4096;

  struct Environment {
    std::shared_ptr<ScreenCaptureService> captureService;
    VideoEncoder::EncoderFactory encoderFactory;
    std::shared_ptr<CASProcessor> sharpener;  // null: frames are encoded as captured
    std::uint32_t targetFps = 0;
    std::uint32_t targetBitrate = 0;  // kbit/s
    // The link to the client: shares its rate with the stream and holds frames back while it is
    // full. Null: neither.
    std::shared_ptr<LinkAdaptation> link;
    VideoFrameSender::Outputs outputs;
    // The desktop ended the capture by itself (window gone, display lost); on the capture thread.
    // `pipeline` tells which pipeline ended: the stream may have moved on to another meanwhile.
    std::function<void(std::uint8_t streamId, const CaptureError& error,
                       std::weak_ptr<const VideoPipeline> pipeline)>
        onCaptureEnded;
    // Where the window is on the screen, at the start and after every move or resize; on the
    // capture thread.
    std::function<void(std::uint8_t streamId, const Rect& frame,
                       std::weak_ptr<const VideoPipeline> pipeline)>
        onWindowFrame;
  };

  // Sets up the encoder at `window`'s size (scaled down to fit kLongestSide when larger) rounded
  // up to whole macroblocks. Throws EncoderError.
  static std::shared_ptr<VideoPipeline> create(std::uint8_t streamId, const DesktopWindow& window,
                                               const Environment& environment,
                                               VideoFrameSender::Role role);
  ~VideoPipeline();
  VideoPipeline(const VideoPipeline&) = delete;
  VideoPipeline& operator=(const VideoPipeline&) = delete;

  // Starts the capture. Throws CaptureError; the encoder then stays set up until `stop`.
  void start();
  // Stops the capture and ends the encoder session; nothing follows. Safe to call again.
  void stop();
  // The next frame is a key frame, also when the window is idle.
  void requestKeyframe();

  std::uint32_t captureWidth() const { return captureWidth_; }
  std::uint32_t captureHeight() const { return captureHeight_; }
  // What the client sees: the window's picture (scaled down when larger than kLongestSide)
  // padded to whole macroblocks.
  std::uint32_t encoderWidth() const { return encoderWidth_; }
  std::uint32_t encoderHeight() const { return encoderHeight_; }

 private:
  VideoPipeline(std::uint8_t streamId, const DesktopWindow& window, const Environment& environment);
  void connect(const Environment& environment, VideoFrameSender::Role role);

  const std::uint32_t captureWidth_;
  const std::uint32_t captureHeight_;
  const PictureSize picture_;  // the window's picture as the encoder gets it
  const std::uint32_t encoderWidth_;
  const std::uint32_t encoderHeight_;
  const std::uint32_t targetFps_;
  std::shared_ptr<WindowCapture> capture_;
  std::shared_ptr<VideoEncoder> encoder_;
  std::shared_ptr<FrameScaler> scaler_;  // null when the window fits as it is
  std::shared_ptr<LinkAdaptation> link_;
  // Shared with the capture thread, which may still run while the pipeline is destroyed.
  std::shared_ptr<AtomicFlag> keyframeRequested_ = std::make_shared<AtomicFlag>();
};

// Rounds up to the next multiple of 16, as the encoder's macroblocks need.
constexpr std::uint32_t alignTo16(std::uint32_t value) { return (value + 15) & ~std::uint32_t{15}; }

}  // namespace orvalith
