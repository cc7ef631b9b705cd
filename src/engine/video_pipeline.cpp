#include "engine/video_pipeline.h"

#include <algorithm>
#include <atomic>

#include "support/logger.h"

namespace orvalith {

namespace {

std::uint32_t pixels(double length) { return static_cast<std::uint32_t>(std::max(0.0, length)); }

}  // namespace

VideoPipeline::VideoPipeline(std::uint8_t streamId, const DesktopWindow& window,
                             const Environment& environment)
    : captureWidth_(pixels(window.frame.width)),
      captureHeight_(pixels(window.frame.height)),
      picture_(fitWithin({captureWidth_, captureHeight_}, kLongestSide)),
      encoderWidth_(alignTo16(picture_.width)),
      encoderHeight_(alignTo16(picture_.height)),
      targetFps_(environment.targetFps),
      capture_(std::make_shared<WindowCapture>(environment.captureService, window, streamId)),
      encoder_(std::make_shared<VideoEncoder>(streamId, environment.encoderFactory)),
      link_(environment.link) {}

std::shared_ptr<VideoPipeline> VideoPipeline::create(std::uint8_t streamId,
                                                     const DesktopWindow& window,
                                                     const Environment& environment,
                                                     VideoFrameSender::Role role) {
  std::shared_ptr<VideoPipeline> pipeline(new VideoPipeline(streamId, window, environment));
  if (pipeline->picture_ != PictureSize{pipeline->captureWidth_, pipeline->captureHeight_}) {
    logger().info("Window 0x{:x} is {}x{}: streaming it scaled down to {}x{}", window.windowId,
                  pipeline->captureWidth_, pipeline->captureHeight_, pipeline->picture_.width,
                  pipeline->picture_.height);
    pipeline->scaler_ = std::make_shared<FrameScaler>(pipeline->picture_);
  }
  pipeline->encoder_->setup(static_cast<int>(pipeline->encoderWidth_),
                            static_cast<int>(pipeline->encoderHeight_),
                            static_cast<int>(environment.targetFps), environment.targetBitrate);
  pipeline->connect(environment, role);
  return pipeline;
}

VideoPipeline::~VideoPipeline() = default;

void VideoPipeline::connect(const Environment& environment, VideoFrameSender::Role role) {
  VideoFrameSender::Stream stream;
  stream.streamId = capture_->streamId();
  stream.windowId = capture_->targetWindow().windowId;
  stream.width = encoderWidth_;
  stream.height = encoderHeight_;
  stream.targetBitrate = environment.targetBitrate;
  stream.targetFps = environment.targetFps;
  stream.role = role;
  encoder_->setOnEncodedFrame(
      [sender = std::make_shared<VideoFrameSender>(
           stream, std::weak_ptr<const VideoEncoder>(encoder_), environment.outputs)](
          const EncodedVideoFrame& frame) { sender->send(frame); });

  // The encoder's thread only leaves a new rate here and the capture thread applies it with the
  // next frame: the encoder never holds the capture, so it can never be the one to end it.
  auto requestedFps = std::make_shared<std::atomic<int>>(0);
  encoder_->setOnFrameRateChanged([requestedFps](int fps) { requestedFps->store(fps); });

  // Held weakly: the pipeline may go away while a frame is on its way to the encoder.
  capture_->onFrame = [weakEncoder = std::weak_ptr(encoder_), scaler = scaler_,
                       sharpener = environment.sharpener, keyframeRequested = keyframeRequested_,
                       requestedFps, link = link_, capture = capture_.get()](
                          const std::shared_ptr<PixelBuffer>& frame, std::uint32_t, std::uint32_t,
                          double presentationTime) {
    // The hook belongs to the capture, which outlives its calls.
    if (const int fps = requestedFps->exchange(0)) capture->setFrameRate(fps);
    if (link && link->holdsBackFrames()) {
      // What is encoded now would only wait behind what the link has not taken yet; a later
      // frame shows the window as it is then, and nothing encoded is lost, so no reference breaks.
      capture->requestRefresh();
      return;
    }
    const auto encoder = weakEncoder.lock();
    if (!encoder) return;
    std::shared_ptr<const PixelBuffer> picture = frame;
    if (scaler) {
      // An empty frame stays as it is: the encoder skips it.
      if (auto scaled = scaler->scale(*frame)) picture = std::move(scaled);
    }
    // Sharpened after scaling, which would otherwise average the sharpening away.
    if (sharpener) {
      if (auto sharpened = sharpener->process(picture)) picture = std::move(sharpened);
    }
    encoder->encode(*picture, presentationTime, keyframeRequested->testAndClear());
  };

  capture_->onError =
      [onCaptureEnded = environment.onCaptureEnded, streamId = stream.streamId,
       weakSelf = std::weak_ptr<const VideoPipeline>(weak_from_this())](const CaptureError& error) {
        if (onCaptureEnded) onCaptureEnded(streamId, error, weakSelf);
      };
  capture_->onWindowFrame =
      [onWindowFrame = environment.onWindowFrame, streamId = stream.streamId,
       weakSelf = std::weak_ptr<const VideoPipeline>(weak_from_this())](const Rect& frame) {
        if (onWindowFrame) onWindowFrame(streamId, frame, weakSelf);
      };
}

void VideoPipeline::start() {
  if (link_)
    link_->addStream(capture_->streamId(), encoder_, std::uint64_t{encoderWidth_} * encoderHeight_);
  try {
    capture_->startCapture(static_cast<int>(targetFps_));
  } catch (...) {
    if (link_) link_->removeStream(capture_->streamId(), encoder_.get());
    throw;
  }
}

void VideoPipeline::stop() {
  capture_->stopCapture();
  if (link_) link_->removeStream(capture_->streamId(), encoder_.get());
  encoder_->teardown();
}

void VideoPipeline::requestKeyframe() {
  keyframeRequested_->set(true);
  // An idle window delivers no frame on its own; this makes it deliver one.
  capture_->requestRefresh();
}

}  // namespace orvalith
