#include "engine/stream_orchestrator.h"

#include <fmt/format.h>
#include <malloc.h>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "engine/window_listing.h"
#include "support/blocking_call.h"
#include "support/logger.h"

namespace orvalith {

namespace asio = boost::asio;

namespace {

// A window's size counts as settled once it held this long; a drag changes it more often.
constexpr std::chrono::milliseconds kSizeSettleTime{150};
// Restarts while a window keeps changing size come at most this often.
constexpr std::chrono::milliseconds kRestartSpacing{250};
// How long the window manager gets to apply a size a client asked for, also on a busy machine.
constexpr std::chrono::milliseconds kResizeAnswerBound{1500};
constexpr std::chrono::milliseconds kWindowPollInterval{50};

std::uint32_t pixels(double length) { return static_cast<std::uint32_t>(std::max(0.0, length)); }

bool sameSize(const Rect& a, const Rect& b) {
  return pixels(a.width) == pixels(b.width) && pixels(a.height) == pixels(b.height);
}

asio::awaitable<void> sleepFor(std::chrono::steady_clock::duration duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  boost::system::error_code ignored;
  co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
}

}  // namespace

StreamOrchestrator::StreamOrchestrator(const HostPlatform& platform,
                                       const OrvalithSettings& settings, EngineObserver& observer,
                                       BlockingPool& pool, HostServers::Ports ports)
    : platform_(platform),
      settings_(settings),
      observer_(observer),
      pool_(pool),
      windowEnumerator_(platform.captureService),
      audio_(platform.audioSource,
             [this](std::vector<std::uint8_t> packet) {
               // Runs on the audio thread, which stops before this object goes away.
               if (AudioServer* server = servers_.audio())
                 server->sendAudioFrame(std::move(packet));
             }),
      input_(std::make_shared<InputRouting>(platform.eventPoster, platform.windowController)),
      servers_(ports, input_),
      sessionHost_{
          pool,
          [this](std::uint32_t windowId) { return windowEnumerator_.findDesktopWindow(windowId); },
          [this] { return pipelineEnvironment(); }, input_} {}

StreamOrchestrator::~StreamOrchestrator() = default;

std::error_code StreamOrchestrator::startServers() {
  if (const std::error_code error = servers_.start(weak_from_this())) return error;
  followSettings();
  observer_.streamingChanged(true);
  logger().info("All servers started successfully");
  return {};
}

void StreamOrchestrator::followSettings() {
  if (!servers_.link()) return;
  servers_.link()->configure({settings_.adaptiveBitrate(),
                              std::uint64_t{settings_.targetBitrate()} * 1000,
                              static_cast<int>(settings_.targetFps())});
}

void StreamOrchestrator::applyTrust(TrustRules rules) { servers_.applyTrust(std::move(rules)); }

void StreamOrchestrator::clientConnected(const std::string& address) {
  observer_.clientChanged(address);
  logger().info("Client connected from {}", address);
}

void StreamOrchestrator::approvalNeeded(const ClientDevice& device) {
  observer_.deviceAsked(device);
}

void StreamOrchestrator::windowListRequested(SignalingServer::WindowListCompletion completion) {
  spawnOnMain(weak_from_this(), [completion](std::shared_ptr<StreamOrchestrator> self) {
    return answerWindowList(std::move(self), completion);
  });
}

void StreamOrchestrator::streamStartRequested(std::uint32_t windowId, std::uint8_t streamId) {
  spawnOnMain(weak_from_this(), [windowId, streamId](std::shared_ptr<StreamOrchestrator> self) {
    return self->startStream(windowId, streamId);
  });
}

void StreamOrchestrator::streamStopRequested(std::uint8_t streamId) {
  spawnOnMain(weak_from_this(), [streamId](std::shared_ptr<StreamOrchestrator> self) {
    return self->stopStream(streamId);
  });
}

void StreamOrchestrator::keyframeRequested(std::uint8_t streamId) { requestKeyframe(streamId); }

void StreamOrchestrator::windowResizeRequested(std::uint8_t streamId, std::uint32_t windowId,
                                               std::uint32_t width, std::uint32_t height) {
  spawnOnMain(weak_from_this(), [=](std::shared_ptr<StreamOrchestrator> self) {
    return self->handleWindowResize(streamId, windowId, width, height);
  });
}

void StreamOrchestrator::linkMeasured(const std::optional<LinkReport>& report) {
  observer_.linkMeasured(report);
}

VideoPipeline::Environment StreamOrchestrator::pipelineEnvironment() {
  VideoPipeline::Environment environment;
  environment.captureService = platform_.captureService;
  environment.encoderFactory = platform_.encoderFactory;
  environment.sharpener = sharpener();
  environment.targetFps = settings_.targetFps();
  environment.targetBitrate = settings_.targetBitrate();
  // Streams started from now on follow the settings as they are now; so does the link.
  followSettings();
  environment.link = servers_.link();
  const auto weak = weak_from_this();
  environment.outputs.sendConfig =
      [signaling = servers_.signalingServer()](const StreamConfigMessage& config) {
        if (signaling) signaling->sendJSON(config);
      };
  environment.outputs.sendPacket = [video =
                                        servers_.videoServer()](std::vector<std::uint8_t> packet) {
    if (video) video->sendVideoFrame(std::move(packet));
  };
  // The statistics live on the main thread; the encoder's output thread only posts to it.
  environment.outputs.recordFrame = [weak](const FrameReport& report) {
    MainThread::post([weak, report] {
      if (auto self = weak.lock()) self->observer_.frameEncoded(report);
    });
  };
  environment.onCaptureEnded = [weak](std::uint8_t streamId, const CaptureError& error,
                                      std::weak_ptr<const VideoPipeline> pipeline) {
    logger().error("Capture of stream {} ended: {}", streamId, error.what());
    spawnOnMain(weak, [streamId, pipeline](std::shared_ptr<StreamOrchestrator> self) {
      return stopEndedCapture(std::move(self), streamId, pipeline);
    });
  };
  environment.onWindowFrame = [weak](std::uint8_t streamId, const Rect& frame,
                                     std::weak_ptr<const VideoPipeline> pipeline) {
    MainThread::post([weak, streamId, frame, pipeline] {
      if (const auto self = weak.lock()) self->followWindowFrame(streamId, frame, pipeline.lock());
    });
  };
  return environment;
}

std::shared_ptr<CASProcessor> StreamOrchestrator::sharpener() {
  if (!settings_.sharpeningEnabled()) {
    casProcessor_.reset();  // its threads and frames go once the streams using it have ended
    return nullptr;
  }
  // Running streams keep the pass they started with; a start, or a restart at a new size, takes
  // the settings as they are now.
  if (!casProcessor_ || casProcessor_->sharpness() != settings_.sharpness()) {
    try {
      casProcessor_ = std::make_shared<CASProcessor>(settings_.sharpness());
    } catch (const std::exception& error) {
      logger().error("Failed to initialize CAS: {}", error.what());
      casProcessor_.reset();
    }
  }
  return casProcessor_;
}

std::vector<std::uint8_t> StreamOrchestrator::streamIds() const {
  std::vector<std::uint8_t> ids;
  for (const auto& [streamId, session] : activeStreams_) ids.push_back(streamId);
  for (const auto& [streamId, session] : startingStreams_) ids.push_back(streamId);
  return ids;
}

void StreamOrchestrator::clientDisconnected() {
  observer_.clientChanged(std::nullopt);
  // What the client held down is released now, not only once its streams have stopped one by one.
  for (const auto streamId : streamIds()) input_->removeTarget(streamId);
  spawnOnMain(weak_from_this(), [ids = streamIds()](std::shared_ptr<StreamOrchestrator> self) {
    return stopStreams(std::move(self), ids);
  });
}

asio::awaitable<void> StreamOrchestrator::answerWindowList(
    std::shared_ptr<StreamOrchestrator> self, SignalingServer::WindowListCompletion completion) {
  std::vector<WindowInfo> windows;
  try {
    const auto enumerate = [&self] {
      return describeWindows(self->windowEnumerator_.capturableWindows(),
                             *self->platform_.captureService);
    };
    windows = co_await blockingCall(self->pool_, enumerate);
    self->observer_.windowsListed(windows);
  } catch (const std::exception& error) {
    logger().error("Window enumeration failed: {}", error.what());
  }
  completion(std::move(windows));
}

asio::awaitable<void> StreamOrchestrator::stopStreams(std::shared_ptr<StreamOrchestrator> self,
                                                      std::vector<std::uint8_t> streamIds) {
  for (const auto streamId : streamIds) co_await self->stopStream(streamId);
}

asio::awaitable<void> StreamOrchestrator::stopAll() {
  // Keep this object alive across the awaits even if the state lets go of it meanwhile.
  const auto self = shared_from_this();
  for (const auto streamId : streamIds()) co_await stopStream(streamId);
  co_await audio_.stop(pool_, /*keepEncoder=*/false);

  servers_.stop();

  // A stop a disconnect began, or a start, may still be on the pool; it comes back to the main
  // executor, which must not be gone by then. A start that lands meanwhile is stopped too.
  // A resize back from the input thread goes on to the pool: the input thread first.
  co_await input_->idle();
  co_await pool_.idle();
  for (const auto streamId : streamIds()) co_await stopStream(streamId);
  co_await audio_.stop(pool_, /*keepEncoder=*/false);
  // Nothing the headset held down stays pressed once the host is gone.
  co_await input_->releaseHeldAndWait();

  observer_.streamingChanged(false);
  logger().info("All servers and streams stopped");
}

asio::awaitable<std::optional<DesktopWindow>> StreamOrchestrator::findWindow(
    std::uint32_t windowId) {
  const auto find = [this, windowId] { return windowEnumerator_.findDesktopWindow(windowId); };
  co_return co_await blockingCall(pool_, find);
}

asio::awaitable<void> StreamOrchestrator::startStream(std::uint32_t windowId,
                                                      std::uint8_t streamId) {
  const auto self = shared_from_this();
  // The counter can hand out an id that is still in use: that old stream must not keep running
  // unseen.
  if (anySession(streamId)) co_await stopStream(streamId);
  const auto session = std::make_shared<StreamSession>(sessionHost_, streamId, windowId);
  startingStreams_[streamId] = session;
  observer_.statisticsReset();
  // A resize asked for meanwhile waits for the start.
  session->claimRestarts(true);
  const StreamSession::Outcome outcome = co_await session->startAt();
  session->claimRestarts(false);
  if (const auto found = startingStreams_.find(streamId);
      found != startingStreams_.end() && found->second == session) {
    startingStreams_.erase(found);
  }
  switch (outcome.kind) {
    case StreamSession::Outcome::Kind::stopped:
      // Nobody wants this stream any more (its client may even have been taken over).
      logger().info("Stream {} was stopped before it started", streamId);
      co_return;
    case StreamSession::Outcome::Kind::windowNotFound:
      logger().error("Window not found: {}", windowId);
      sendError(404, "Window not found");
      co_return;
    case StreamSession::Outcome::Kind::failed:
      failStart(windowId, outcome.description);
      co_return;
    case StreamSession::Outcome::Kind::started:
      break;
  }
  activeStreams_[streamId] = session;
  publishStreamCount();
  const VideoPipeline& pipeline = *session->pipeline();
  logger().info("Stream {} started for window {} at {}x{} (capture: {}x{}, aligned to 16px)",
                streamId, windowId, pipeline.encoderWidth(), pipeline.encoderHeight(),
                pipeline.captureWidth(), pipeline.captureHeight());
  // The window may have changed size while its capture started.
  if (session->sizeDiffers()) {
    co_spawn(MainThread::executor(), followWindowSize(self, session), asio::detached);
  }
  // Bring the streamed application forward, so that input from the headset reaches it.
  if (platform_.windowController) {
    std::optional<DesktopWindow> current;
    try {
      current = co_await findWindow(windowId);
    } catch (const std::exception&) {
    }
    if (current && current->application && !session->stopped()) {
      input_->focusWindow(windowId, current->application->className);
    }
  }
  // Streams asked for together all register before the first gets here, so "the only stream"
  // may never hold: start audio unless it runs or is being started.
  const std::function<bool()> anyStream = [this] { return !activeStreams_.empty(); };
  co_await audio_.start(pool_, anyStream);
}

void StreamOrchestrator::followWindowFrame(std::uint8_t streamId, const Rect& frame,
                                           const std::shared_ptr<const VideoPipeline>& pipeline) {
  const auto session = anySession(streamId);
  // A restart may have replaced the pipeline: its own capture reports the window.
  if (!session || !session->startedLast(pipeline)) return;
  session->followWindowFrame(frame);
  if (session.get() != this->session(streamId)) return;  // starting: it aims input once started
  input_->setTarget(streamId, session->inputTarget());
  if (session->sizeDiffers() && !session->restartsClaimed()) {
    co_spawn(MainThread::executor(), followWindowSize(shared_from_this(), session), asio::detached);
  }
}

asio::awaitable<bool> StreamOrchestrator::claimRestarts(StreamSession& session) {
  // Restarts are rare and short: waiting in small steps is enough.
  while (session.restartsClaimed() && !session.stopped()) co_await sleepFor(kWindowPollInterval);
  if (session.stopped()) co_return false;
  session.claimRestarts(true);
  co_return true;
}

asio::awaitable<void> StreamOrchestrator::followWindowSize(std::shared_ptr<StreamOrchestrator> self,
                                                           std::shared_ptr<StreamSession> session) {
  if (!co_await claimRestarts(*session)) co_return;
  auto waitingSince = std::chrono::steady_clock::now();
  while (!session->stopped() && session->sizeDiffers()) {
    // Once settled; during a drag, which never settles, every so often all the same.
    const auto due = std::max(
        std::min(session->sizeChangedAt() + kSizeSettleTime, waitingSince + kRestartSpacing),
        session->lastRestartAt() + kRestartSpacing);
    if (const auto now = std::chrono::steady_clock::now(); now < due) {
      co_await sleepFor(due - now);
      continue;  // the size may have changed again meanwhile
    }
    const Rect frame = session->inputTarget().frame;
    logger().info("Window {} of stream {} changed size to {}x{}: restarting the stream at it",
                  session->windowId(), session->streamId(), pixels(frame.width),
                  pixels(frame.height));
    const StreamSession::Outcome outcome = co_await session->restartAt(frame);
    waitingSince = std::chrono::steady_clock::now();
    if (outcome.kind == StreamSession::Outcome::Kind::stopped) break;
    if (!outcome.succeeded()) {
      self->endStreamAfterFailedRestart(*session, outcome);
      break;
    }
  }
  session->claimRestarts(false);
}

asio::awaitable<std::optional<Rect>> StreamOrchestrator::settledWindowFrame(
    std::uint32_t windowId, Rect current, std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  std::optional<Rect> previous;
  while (true) {
    std::optional<DesktopWindow> window;
    try {
      window = co_await findWindow(windowId);
    } catch (const std::exception&) {
    }
    if (!window) co_return std::nullopt;
    const bool changed = !sameSize(window->frame, current);
    if (changed && previous && sameSize(window->frame, *previous)) co_return window->frame;
    if (std::chrono::steady_clock::now() >= deadline) co_return window->frame;
    previous = window->frame;
    co_await sleepFor(changed ? kSizeSettleTime / 2 : kWindowPollInterval);
  }
}

asio::awaitable<void> StreamOrchestrator::handleWindowResize(std::uint8_t streamId,
                                                             std::uint32_t windowId,
                                                             std::uint32_t width,
                                                             std::uint32_t height) {
  const auto self = shared_from_this();
  // A stream still starting counts: the client may ask as soon as it heard of the stream.
  const std::shared_ptr<StreamSession> session = anySession(streamId);
  if (!session) {
    logger().warning("Window resize: no active stream for streamId={}", streamId);
    sendResized(streamId, windowId, width, height, false);
    co_return;
  }
  logger().info("Handling window resize: streamId={}, windowId={}, {}x{}", streamId, windowId,
                width, height);
  // A stop that ran during a wait has the last word: the stream must not come back.
  const auto stoppedMeanwhile = [&] {
    if (!session->stopped()) return false;
    logger().info("Window resize: stream {} ended while resizing", streamId);
    sendResized(streamId, windowId, width, height, false);
    return true;
  };
  if (!co_await claimRestarts(*session)) {
    stoppedMeanwhile();
    co_return;
  }

  const Rect before = session->inputTarget().frame;
  const auto asked = co_await input_->resizeWindow(session->inputTarget(), width, height);
  if (!asked) {
    logger().warning(
        "Window resize through the window manager failed; the stream keeps the "
        "window's size");
  }
  // The window manager applies the size when it gets to it, later on a busy machine: the answer
  // must name the size the stream really has.
  const bool sizeMayChange =
      asked && (asked->width != pixels(before.width) || asked->height != pixels(before.height));
  const auto bound = sizeMayChange ? kResizeAnswerBound : std::chrono::milliseconds::zero();
  std::optional<Rect> frame = before;
  if (!session->stopped()) frame = co_await settledWindowFrame(windowId, before, bound);

  if (!stoppedMeanwhile()) {
    if (!frame) {
      sendResized(streamId, windowId, width, height, false);
      co_await session->stop();  // its capture of a window that is gone must not linger
      endStreamAfterFailedRestart(*session, {StreamSession::Outcome::Kind::windowNotFound, {}});
    } else if (const VideoPipeline* running = session->pipeline();
               running && sameSize(*frame, Rect{0, 0, static_cast<double>(running->captureWidth()),
                                                static_cast<double>(running->captureHeight())})) {
      logger().info("Window resize: window {} keeps its size {}x{}", windowId,
                    running->captureWidth(), running->captureHeight());
      sendResized(streamId, windowId, running->encoderWidth(), running->encoderHeight(), true);
    } else {
      const StreamSession::Outcome outcome = co_await session->restartAt(*frame);
      if (outcome.kind == StreamSession::Outcome::Kind::stopped) {
        stoppedMeanwhile();
      } else if (!outcome.succeeded()) {
        sendResized(streamId, windowId, width, height, false);
        endStreamAfterFailedRestart(*session, outcome);
      } else {
        const VideoPipeline& pipeline = *session->pipeline();
        sendResized(streamId, windowId, pipeline.encoderWidth(), pipeline.encoderHeight(), true);
        logger().info("Window resize complete: streamId={}, restarted at {}x{}", streamId,
                      pipeline.encoderWidth(), pipeline.encoderHeight());
      }
    }
  }
  session->claimRestarts(false);
  // The window may have changed again since: follow it.
  if (!session->stopped() && session->sizeDiffers()) {
    co_spawn(MainThread::executor(), followWindowSize(self, session), asio::detached);
  }
}

asio::awaitable<void> StreamOrchestrator::stopEndedCapture(
    std::shared_ptr<StreamOrchestrator> self, std::uint8_t streamId,
    std::weak_ptr<const VideoPipeline> pipeline) {
  const auto current = self->anySession(streamId);
  // A resize or a new start may have replaced the pipeline meanwhile: that stream lives on.
  if (!current || !current->startedLast(pipeline.lock())) co_return;
  co_await self->stopStream(streamId);
  logger().warning("Stream {} ended because its capture ended; {} stream(s) still active", streamId,
                   self->activeStreams_.size());
  // The client did not ask for this stop, so nobody else tells it.
  if (SignalingServer* signaling = self->servers_.signaling())
    signaling->sendStreamStopped(streamId);
}

asio::awaitable<void> StreamOrchestrator::stopStream(std::uint8_t streamId) {
  const auto self = shared_from_this();
  if (const auto starting = startingStreams_.find(streamId); starting != startingStreams_.end()) {
    const std::shared_ptr<StreamSession> session = starting->second;
    startingStreams_.erase(starting);
    co_await session->stop();  // its start ends as stopped
    co_return;
  }
  const auto found = activeStreams_.find(streamId);
  if (found == activeStreams_.end()) co_return;
  const std::shared_ptr<StreamSession> session = found->second;
  activeStreams_.erase(found);
  input_->removeTarget(streamId);
  co_await session->stop();
  publishStreamCount();
  if (activeStreams_.empty()) {
    co_await audio_.stop(pool_, /*keepEncoder=*/true);
    // Each stream's threads leave their freed buffers in malloc's per-thread arenas, which keep
    // them; hand them back to the system while the host idles, or every session ratchets up
    // the resident memory.
    const auto releaseFreedMemory = [] { malloc_trim(0); };
    co_await blockingCall(pool_, releaseFreedMemory);
  }
  logger().info("Stream {} stopped", streamId);
}

void StreamOrchestrator::dropStream(std::uint8_t streamId, const StreamSession& session) {
  const auto found = activeStreams_.find(streamId);
  if (found == activeStreams_.end() || found->second.get() != &session) return;
  activeStreams_.erase(found);
  input_->removeTarget(streamId);
  publishStreamCount();
  if (activeStreams_.empty()) {
    spawnOnMain(weak_from_this(), [](std::shared_ptr<StreamOrchestrator> self) {
      return self->audio_.stop(self->pool_, /*keepEncoder=*/true);
    });
  }
}

void StreamOrchestrator::publishStreamCount() {
  observer_.activeStreamCountChanged(static_cast<int>(activeStreams_.size()));
}

void StreamOrchestrator::requestKeyframe(std::uint8_t streamId) {
  const auto found = activeStreams_.find(streamId);
  if (found != activeStreams_.end()) found->second->requestKeyframe();
}

const StreamSession* StreamOrchestrator::session(std::uint8_t streamId) const {
  const auto found = activeStreams_.find(streamId);
  return found == activeStreams_.end() ? nullptr : found->second.get();
}

std::shared_ptr<StreamSession> StreamOrchestrator::anySession(std::uint8_t streamId) const {
  if (const auto found = activeStreams_.find(streamId); found != activeStreams_.end()) {
    return found->second;
  }
  const auto starting = startingStreams_.find(streamId);
  return starting == startingStreams_.end() ? nullptr : starting->second;
}

void StreamOrchestrator::endStreamAfterFailedRestart(const StreamSession& session,
                                                     const StreamSession::Outcome& outcome) {
  const std::uint8_t streamId = session.streamId();
  logger().error("Stream {} ended: its restart at the window's new size failed: {}", streamId,
                 outcome.kind == StreamSession::Outcome::Kind::windowNotFound
                     ? "the window is gone"
                     : outcome.description);
  dropStream(streamId, session);
  if (SignalingServer* signaling = servers_.signaling()) signaling->sendStreamStopped(streamId);
}

void StreamOrchestrator::sendResized(std::uint8_t streamId, std::uint32_t windowId,
                                     std::uint32_t width, std::uint32_t height, bool success) {
  SignalingServer* signaling = servers_.signaling();
  if (!signaling) return;
  WindowResizedMessage resized;
  resized.streamId = streamId;
  resized.windowId = windowId;
  resized.width = width;
  resized.height = height;
  resized.success = success;
  signaling->sendJSON(resized);
}

void StreamOrchestrator::failStart(std::uint32_t windowId, const std::string& description) {
  logger().error("Failed to start stream for window {}: {}", windowId, description);
  sendError(500, fmt::format("Stream start failed: {}", description));
}

void StreamOrchestrator::sendError(std::uint32_t code, std::string message) {
  SignalingServer* signaling = servers_.signaling();
  if (!signaling) return;
  ErrorMessage error;
  error.code = code;
  error.message = std::move(message);
  signaling->sendJSON(error);
}

}  // namespace orvalith
