#include "engine/stream_session.h"

#include "support/blocking_call.h"

namespace orvalith {

namespace asio = boost::asio;

asio::awaitable<std::optional<std::string>> StreamSession::start(
    BlockingPool& pool, const DesktopWindow& window,
    const std::shared_ptr<VideoPipeline>& pipelineToStart) {
  const std::shared_ptr<VideoPipeline> pipeline = pipelineToStart;
  target_.frame = window.frame;
  if (window.owningApplication && window.owningApplication->processID != 0) {
    target_.ownerPID = window.owningApplication->processID;
  }
  if (window.title) target_.title = *window.title;
  pipeline_ = pipeline;
  latest_ = pipeline;

  std::optional<std::string> failure;
  try {
    const auto startCapture = [pipeline] { pipeline->start(); };
    co_await blockingCall(pool, startCapture);
  } catch (const std::exception& error) {
    failure = error.what();
  }
  if (!failure) co_return std::nullopt;
  // A stop during the start has already taken the pipeline.
  if (pipeline_ == pipeline) pipeline_.reset();
  const auto stopPipeline = [pipeline] { pipeline->stop(); };
  co_await blockingCall(pool, stopPipeline);
  co_return failure;
}

asio::awaitable<void> StreamSession::stop(BlockingPool& pool) {
  const auto pipeline = std::exchange(pipeline_, nullptr);
  if (!pipeline) co_return;
  const auto stopPipeline = [pipeline] { pipeline->stop(); };
  co_await blockingCall(pool, stopPipeline);
}

void StreamSession::requestKeyframe() {
  if (pipeline_) pipeline_->requestKeyframe();
}

}  // namespace orvalith
