// Resizing a streamed window and restarting its capture and encoder at the new size.
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include "app/app_state.h"
#include "engine/blocking_call.h"
#include "engine/stream_orchestrator.h"
#include "support/logger.h"

namespace orvalith {

namespace asio = boost::asio;

// Answers the client with `sendResized` on every path. Each failure sends false with the requested
// size. Success sends true with the new encoder's size, which can differ from the size requested.
// The held `self` keeps the orchestrator alive across the suspensions.
asio::awaitable<void> StreamOrchestrator::handleWindowResize(std::uint8_t streamId,
                                                             std::uint32_t windowId,
                                                             std::uint32_t width,
                                                             std::uint32_t height) {
  const auto self = shared_from_this();
  const auto found = activeStreams_.find(streamId);
  if (found == activeStreams_.end()) {
    logger().warning("Window resize: no active stream for streamId={}", streamId);
    sendResized(streamId, windowId, width, height, false);
    co_return;
  }
  logger().info("Handling window resize: streamId={}, windowId={}, {}x{}", streamId, windowId,
                width, height);
  // A copy, not a reference: the map entry can be replaced or erased during the waits. The old
  // capture is compared later to tell whether anything replaced the stream in the meantime.
  const StreamSession old = found->second;

  // The window manager's answer only decides whether a warning is logged. The capture restarts at
  // whatever size the window has afterwards.
  if (!focusManager_ || !focusManager_->resizeWindow(old.ownerPID, old.windowTitle, width, height)) {
    logger().warning("AX window resize failed, continuing with capture restart anyway");
  }

  // The task holds its own pointers to the capture and encoder, so it touches no orchestrator
  // state on the blocking pool.
  const auto stopOld = [capture = old.capture, encoder = old.encoder] {
    capture->stopCapture();
    encoder->teardown();
  };
  co_await blockingCall(blockingPool_, stopOld);
  logger().info("Stopped old capture and encoder for resize");

  // Give the window manager and the application time to apply the new size.
  asio::steady_timer settle(co_await asio::this_coro::executor, std::chrono::milliseconds(200));
  // With `redirect_error`, a cancelled timer ends the wait without throwing, and the checks below
  // still run.
  boost::system::error_code ignored;
  co_await settle.async_wait(asio::redirect_error(asio::use_awaitable, ignored));

  // A lookup that throws leaves `window` empty, which is handled the same as a window that was not
  // found.
  std::optional<SCWindow> window;
  const auto find = [this, windowId] { return windowEnumerator_.findSCWindow(windowId); };
  try {
    window = co_await blockingCall(blockingPool_, find);
  } catch (const std::exception&) {
  }
  // A stop that ran during the waits has the last word: the stream must not come back.
  const StreamSession* current = this->session(streamId);
  // A stream restarted under the same id carries a different capture, so this resize gives way to
  // it.
  if (!current || current->capture != old.capture) {
    logger().info("Window resize: stream {} ended while resizing", streamId);
    sendResized(streamId, windowId, width, height, false);
    co_return;
  }
  if (!window) {
    logger().error("Window not found after resize: {}", windowId);
    // `dropStream` also stops the old capture and encoder again; they were already stopped above.
    dropStream(streamId);
    sendResized(streamId, windowId, width, height, false);
    co_return;
  }

  StreamSession session = newSession(streamId, *window);
  logger().info("Post-resize window: capture={}x{}, encoder={}x{}", session.captureWidth,
                session.captureHeight, session.encoderWidth, session.encoderHeight);

  const std::uint32_t targetFps = appState_.settings().targetFps();
  const std::uint32_t targetBitrate = appState_.settings().targetBitrate();
  try {
    // The encoder is set up before the new session enters the map. On failure the old entry is
    // dropped instead of being replaced.
    session.encoder->setup(static_cast<int>(session.encoderWidth),
                           static_cast<int>(session.encoderHeight), static_cast<int>(targetFps),
                           targetBitrate);
  } catch (const std::exception& error) {
    logger().error("Failed to create new encoder after resize: {}", error.what());
    dropStream(streamId);
    sendResized(streamId, windowId, width, height, false);
    co_return;
  }
  // A window with no owning application, or with process id 0, keeps the previous process id, so
  // later focus and resize requests still name a process.
  session.ownerPID = window->owningApplication && window->owningApplication->processID != 0
                         ? window->owningApplication->processID
                         : old.ownerPID;
  session.windowTitle = window->title.value_or(old.windowTitle);
  // New flags, not the stopped session's, start cleared for the new encoder.
  session.configSent = std::make_shared<AtomicFlag>();
  session.keyframeFlag = std::make_shared<AtomicFlag>();

  // The hooks are installed on the entry that now lives in the map, after the move.
  auto& registered = activeStreams_[streamId] = std::move(session);
  installEncodedFrameHook(registered, targetBitrate, targetFps, EncoderRole::afterResize);
  installFrameHook(registered, appState_.settings().sharpeningEnabled());

  // Copies are taken before the await: erasing the entry during it would leave `registered`
  // dangling.
  const auto capture = registered.capture;
  const auto keyframeFlag = registered.keyframeFlag;
  const std::uint32_t encoderWidth = registered.encoderWidth;
  const std::uint32_t encoderHeight = registered.encoderHeight;
  std::optional<std::string> failure;
  const auto start = [capture, targetFps] { capture->startCapture(static_cast<int>(targetFps)); };
  try {
    co_await blockingCall(blockingPool_, start);
  } catch (const std::exception& error) {
    failure = error.what();
  }
  if (failure) {
    logger().error("Failed to restart capture after resize: {}", *failure);
    dropStream(streamId);
    sendResized(streamId, windowId, width, height, false);
    co_return;
  }

  // The flag is set only once the capture runs, so a following frame is encoded as a key frame.
  keyframeFlag->set(true);
  sendResized(streamId, windowId, encoderWidth, encoderHeight, true);
  logger().info("Window resize complete: streamId={}, restarted at {}x{}", streamId, encoderWidth,
                encoderHeight);
}

// Does nothing for an unknown id. When the last stream goes, audio capture stops too; the audio
// encoder is kept.
void StreamOrchestrator::dropStream(std::uint8_t streamId) {
  const auto found = activeStreams_.find(streamId);
  if (found == activeStreams_.end()) return;
  // The capture may still run (a failed restart): stop it off the main thread.
  const auto capture = found->second.capture;
  const auto encoder = found->second.encoder;
  activeStreams_.erase(found);
  appState_.setActiveStreamCount(static_cast<int>(activeStreams_.size()));
  // The posted task holds its own references, so the capture and encoder stay alive until they are
  // stopped, after the entry is gone.
  asio::post(blockingPool_, [capture, encoder] {
    capture->stopCapture();
    encoder->teardown();
  });
  if (activeStreams_.empty()) {
    spawnOnMain(weak_from_this(), [](std::shared_ptr<StreamOrchestrator> self) {
      return self->stopAudioCapture(/*keepEncoder=*/true);
    });
  }
}

}  // namespace orvalith
