#include "media/window_capture.h"

#include <algorithm>

#include "support/logger.h"

namespace orvalith {

WindowCapture::WindowCapture(std::shared_ptr<ScreenCaptureService> service,
                             DesktopWindow targetWindow, std::uint8_t streamId)
    : service_(std::move(service)), targetWindow_(std::move(targetWindow)), streamId_(streamId) {}

WindowCapture::~WindowCapture() {
  // The hooks may reference the owner, which is going away: no call may follow.
  if (std::shared_ptr<CaptureStream> stream = takeStream()) stream->stopCapture();
}

std::shared_ptr<CaptureStream> WindowCapture::takeStream() {
  std::lock_guard lock(streamMutex_);
  return std::move(stream_);
}

void WindowCapture::startCapture(int fps) {
  if (isCapturing_) return;
  if (std::shared_ptr<CaptureStream> old = takeStream()) {
    old->stopCapture();  // the remains of a stream that stopped by itself
  }

  CaptureOptions options;
  options.width = static_cast<std::uint32_t>(targetWindow_.frame.width);
  options.height = static_cast<std::uint32_t>(targetWindow_.frame.height);
  options.minimumFrameInterval = fps > 0 ? 1.0 / fps : 0;
  options.queueDepth = kQueueDepth;
  options.showsCursor = true;
  captureWidth_ = options.width;
  captureHeight_ = options.height;

  refreshPending_ = false;
  sizeMatches_ = true;
  std::shared_ptr<CaptureStream> stream =
      service_->makeStream(targetWindow_.windowId, options, output_);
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
    stream_ = stream;
  }
  // A refresh asked for by the first frames, before the stream was published here.
  if (refreshPending_.exchange(false)) stream->requestRefresh();
  logger().info("Capture started: window {} at {}x{} @ {}fps", targetWindow_.windowId,
                captureWidth_, captureHeight_, fps);
}

void WindowCapture::stopCapture() {
  // A stream that stopped by itself is released here too, off the owner's main thread.
  std::shared_ptr<CaptureStream> stream = takeStream();
  if (!stream) return;
  stream->stopCapture();
  if (!isCapturing_.exchange(false)) return;  // it had stopped by itself and said so
  logger().info("Capture stopped: window {}", targetWindow_.windowId);
}

std::shared_ptr<CaptureStream> WindowCapture::currentStream() {
  std::lock_guard lock(streamMutex_);
  return stream_;
}

void WindowCapture::requestRefresh() {
  // Noted first, so that a start publishing its stream meanwhile sees it if this call does not.
  refreshPending_ = true;
  if (const auto stream = currentStream(); stream && refreshPending_.exchange(false)) {
    stream->requestRefresh();
  }
}

void WindowCapture::setFrameRate(int fps) {
  if (const auto stream = currentStream(); stream && fps > 0) {
    stream->setMinimumFrameInterval(1.0 / fps);
  }
}

void WindowCapture::StreamOutput::onFrame(const CapturedFrame& frame) {
  // A window that changed size no longer fits the frame: the stream restarts at the new size
  // rather than show it cut.
  if (!frame.image || !capture_.sizeMatches_) return;
  if (capture_.onFrame) {
    capture_.onFrame(frame.image, static_cast<std::uint32_t>(frame.image->width()),
                     static_cast<std::uint32_t>(frame.image->height()), frame.presentationTime);
  }
}

void WindowCapture::StreamOutput::onWindowFrame(const Rect& frame) {
  capture_.sizeMatches_ =
      static_cast<std::uint32_t>(std::max(0.0, frame.width)) == capture_.captureWidth_ &&
      static_cast<std::uint32_t>(std::max(0.0, frame.height)) == capture_.captureHeight_;
  if (capture_.onWindowFrame) capture_.onWindowFrame(frame);
}

void WindowCapture::StreamOutput::onCaptureEnded(const CaptureError& error) {
  logger().error("Stream stopped with error: {}", error.what());
  capture_.isCapturing_ = false;
  if (capture_.onError) capture_.onError(error);
}

}  // namespace orvalith
