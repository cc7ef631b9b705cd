#include "media/window_capture.h"

#include "support/logger.h"

namespace orvalith {

WindowCapture::WindowCapture(std::shared_ptr<ScreenCaptureService> service, SCWindow targetWindow,
                             std::uint8_t streamId)
    : service_(std::move(service)), targetWindow_(std::move(targetWindow)), streamId_(streamId) {}

WindowCapture::~WindowCapture() {
  // The hooks may reference the owner, which is going away: no call may follow.
  if (std::shared_ptr<SCStream> stream = takeStream()) stream->stopCapture();
}

std::shared_ptr<SCStream> WindowCapture::takeStream() {
  std::lock_guard lock(streamMutex_);
  return std::move(stream_);
}

void WindowCapture::startCapture(int fps) {
  if (isCapturing_) return;
  if (std::shared_ptr<SCStream> old = takeStream()) {
    old->stopCapture();  // the remains of a stream that stopped by itself
  }

  SCContentFilter filter{targetWindow_.windowID};
  SCStreamConfiguration configuration;
  configuration.width = static_cast<std::uint32_t>(targetWindow_.frame.width);
  configuration.height = static_cast<std::uint32_t>(targetWindow_.frame.height);
  configuration.minimumFrameInterval = fps > 0 ? 1.0 / fps : 0;
  configuration.queueDepth = kQueueDepth;
  configuration.showsCursor = true;
  configuration.pixelFormat = PixelFormat::bgra;
  configuration.colorSpaceName = "sRGB";
  captureWidth_ = configuration.width;
  captureHeight_ = configuration.height;

  std::shared_ptr<SCStream> stream = service_->makeStream(filter, configuration, *this);
  // Set before the start: the first frame may arrive before startCapture returns.
  isCapturing_ = true;
  try {
    stream->startCapture();
  } catch (...) {
    isCapturing_ = false;
    throw;
  }
  {
    std::lock_guard lock(streamMutex_);
    stream_ = std::move(stream);
  }
  logger().info("Capture started: window {} at {}x{} @ {}fps", targetWindow_.windowID,
                captureWidth_, captureHeight_, fps);
}

void WindowCapture::stopCapture() {
  // A stream that stopped by itself is released here too, off the owner's main thread.
  std::shared_ptr<SCStream> stream = takeStream();
  if (!stream) return;
  stream->stopCapture();
  if (!isCapturing_.exchange(false)) return;  // it had stopped by itself and said so
  logger().info("Capture stopped: window {}", targetWindow_.windowID);
}

void WindowCapture::requestRefresh() {
  std::shared_ptr<SCStream> stream;
  {
    std::lock_guard lock(streamMutex_);
    stream = stream_;
  }
  if (stream) stream->requestRefresh();
}

void WindowCapture::didOutputSample(const ScreenSample& sample) {
  if (sample.status != SCFrameStatus::complete) return;
  if (!sample.imageBuffer) return;
  if (onFrame) {
    onFrame(sample.imageBuffer, static_cast<std::uint32_t>(sample.imageBuffer->width()),
            static_cast<std::uint32_t>(sample.imageBuffer->height()), sample.presentationTime);
  }
}

void WindowCapture::didStopWithError(const CaptureError& error) {
  logger().error("Stream stopped with error: {}", error.what());
  isCapturing_ = false;
  if (onError) onError(error);
}

}  // namespace orvalith
