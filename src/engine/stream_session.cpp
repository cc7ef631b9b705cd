/*
 * Runs a stream session's start, restart and stop as main-thread coroutines, with each blocking
 * step (window lookup, pipeline start and stop) handed to the host's blocking pool. Both startAt
 * and restartAt go through findAndRun, then run, and finish ends the session on any outcome but
 * success. After each wait, stopped_ is checked again, so a stop issued meanwhile makes the step
 * return `stopped`. pipeline_ holds the running pipeline, and latest_ holds the last one built.
 */
#include "engine/stream_session.h"

#include <algorithm>

#include "support/blocking_call.h"

namespace orvalith {

namespace asio = boost::asio;

namespace {

// Clamps negative lengths to zero and truncates, so 1279.6 gives 1279 and -3.0 gives 0.
std::uint32_t pixels(double length) { return static_cast<std::uint32_t>(std::max(0.0, length)); }

StreamSession::Outcome failed(std::string description) {
  return {StreamSession::Outcome::Kind::failed, std::move(description)};
}

}  // namespace

StreamSession::StreamSession(const Host& host, std::uint8_t streamId, std::uint32_t windowId)
    : host_(host), streamId_(streamId) {
  target_.windowId = windowId;
}

asio::awaitable<std::optional<DesktopWindow>> StreamSession::find() {
  const auto findWindow = [&host = host_, windowId = target_.windowId] {
    return host.findWindow(windowId);
  };
  co_return co_await blockingCall(host_.pool, findWindow);
}

asio::awaitable<StreamSession::Outcome> StreamSession::startAt() {
  co_return finish(co_await findAndRun(std::nullopt, VideoFrameSender::Role::initial));
}

asio::awaitable<StreamSession::Outcome> StreamSession::restartAt(Rect size) {
  lastRestartAt_ = std::chrono::steady_clock::now();
  // The old pipeline is taken before the blocking stop, so a stop() arriving during that wait
  // finds pipeline_ null and returns at once.
  if (const auto old = std::exchange(pipeline_, nullptr)) {
    const auto stopPipeline = [old] { old->stop(); };
    co_await blockingCall(host_.pool, stopPipeline);
  }
  const Outcome outcome = co_await findAndRun(size, VideoFrameSender::Role::afterResize);
  if (outcome.succeeded()) requestKeyframe();
  co_return finish(outcome);
}

asio::awaitable<StreamSession::Outcome> StreamSession::findAndRun(std::optional<Rect> size,
                                                                  VideoFrameSender::Role role) {
  if (stopped_) co_return Outcome{Outcome::Kind::stopped, {}};
  std::optional<DesktopWindow> window;
  try {
    window = co_await find();
  } catch (const std::exception& error) {
    if (!stopped_) co_return failed(error.what());
  }
  if (stopped_) co_return Outcome{Outcome::Kind::stopped, {}};
  if (!window) co_return Outcome{Outcome::Kind::windowNotFound, {}};
  if (size) window->frame = *size;
  co_return co_await run(*window, role);
}

StreamSession::Outcome StreamSession::finish(Outcome outcome) {
  // Nothing runs after a failure: the session is over, and a stop finds nothing left to do.
  if (!outcome.succeeded()) stopped_ = true;
  return outcome;
}

asio::awaitable<StreamSession::Outcome> StreamSession::run(const DesktopWindow& window,
                                                           VideoFrameSender::Role role) {
  std::shared_ptr<VideoPipeline> pipeline;
  try {
    pipeline = VideoPipeline::create(streamId_, window, host_.environment(), role);
  } catch (const std::exception& error) {
    co_return failed(error.what());
  }
  followWindowFrame(window.frame);
  if (window.application && window.application->processId != 0) {
    target_.ownerPID = window.application->processId;
  }
  if (window.title) target_.title = *window.title;
  // The pipeline is set before the blocking start so that a stop() during it can take and stop it.
  // latest_ only observes, so startedLast still recognises this pipeline after pipeline_ is
  // cleared.
  pipeline_ = pipeline;
  latest_ = pipeline;

  std::optional<std::string> failure;
  try {
    const auto startCapture = [pipeline] { pipeline->start(); };
    co_await blockingCall(host_.pool, startCapture);
  } catch (const std::exception& error) {
    failure = error.what();
  }
  if (failure) {
    // A stop during the start has already taken the pipeline.
    if (pipeline_ == pipeline) pipeline_.reset();
    const auto stopPipeline = [pipeline] { pipeline->stop(); };
    co_await blockingCall(host_.pool, stopPipeline);
    // A stop during a failed start reports `stopped`, not the start error.
    co_return stopped_ ? Outcome{Outcome::Kind::stopped, {}} : failed(*failure);
  }
  if (stopped_) co_return Outcome{Outcome::Kind::stopped, {}};
  host_.input->setTarget(streamId_, target_);
  co_return Outcome::started();
}

asio::awaitable<void> StreamSession::stop() {
  // Set before any wait, so that every later check in a start or restart under way sees it.
  stopped_ = true;
  const auto pipeline = std::exchange(pipeline_, nullptr);
  if (!pipeline) co_return;
  const auto stopPipeline = [pipeline] { pipeline->stop(); };
  co_await blockingCall(host_.pool, stopPipeline);
}

void StreamSession::requestKeyframe() {
  if (pipeline_) pipeline_->requestKeyframe();
}

void StreamSession::followWindowFrame(const Rect& frame) {
  // Only a change of width or height resets the settling time; a move only updates the target.
  if (frame.width != target_.frame.width || frame.height != target_.frame.height) {
    sizeChangedAt_ = std::chrono::steady_clock::now();
  }
  target_.frame = frame;
}

bool StreamSession::sizeDiffers() const {
  // False while no pipeline runs. A target width of 1280.4 truncates to 1280 and matches a capture
  // width of 1280.
  return pipeline_ && (pixels(target_.frame.width) != pipeline_->captureWidth() ||
                       pixels(target_.frame.height) != pipeline_->captureHeight());
}

}  // namespace orvalith
