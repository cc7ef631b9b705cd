#include "engine/stream_orchestrator.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "app/app_state.h"
#include "engine/blocking_call.h"
#include "support/host_name.h"
#include "support/logger.h"
#include "support/main_thread.h"

namespace orvalith {

namespace asio = boost::asio;

StreamOrchestrator::StreamOrchestrator(AppState& appState, OrchestratorPorts ports)
    : appState_(appState),
      ports_(ports),
      windowEnumerator_(appState.platform().captureService) {
  if (const auto& controller = appState_.platform().windowController) {
    focusManager_ = std::make_shared<FocusManager>(controller);
    if (const auto& poster = appState_.platform().eventPoster) {
      inputInjector_ = std::make_unique<InputInjector>(poster, focusManager_);
    }
  }
  if (appState_.settings().sharpeningEnabled()) {
    try {
      casProcessor_ = std::make_shared<CASProcessor>(appState_.settings().sharpness());
    } catch (const std::exception& error) {
      logger().error("Failed to initialize CAS: {}", error.what());
    }
  }
}

StreamOrchestrator::~StreamOrchestrator() { blockingPool_.join(); }

std::error_code StreamOrchestrator::startServers() {
  eventLoopGroup_ = std::make_unique<EventLoopGroup>();
  const auto name = computerName();

  SignalingServer::Options signalingOptions;
  signalingOptions.port = ports_.signaling;
  signalingOptions.hostName = name.value_or("Mac Host");
  signalingServer_ = std::make_shared<SignalingServer>(*eventLoopGroup_, signalingOptions);
  // The data ports serve only addresses that hold a signaling session.
  const DataServer::PeerCheck hasSession = [weak = std::weak_ptr(signalingServer_)](
                                               const asio::ip::address& address) {
    const auto signaling = weak.lock();
    return signaling && signaling->hasPeer(address);
  };
  videoServer_ = std::make_shared<VideoServer>(*eventLoopGroup_, ports_.video, hasSession);
  audioServer_ = std::make_shared<AudioServer>(*eventLoopGroup_, ports_.audio, hasSession);
  inputServer_ = std::make_shared<InputServer>(*eventLoopGroup_, ports_.input, hasSession);
  DiscoveryResponder::Options discoveryOptions;
  discoveryOptions.port = ports_.discovery;
  discoveryOptions.signalingPort = ports_.signaling;
  discoveryOptions.hostName = name.value_or("Mac");
  discoveryResponder_ = std::make_shared<DiscoveryResponder>(*eventLoopGroup_, discoveryOptions);

  installHooks();

  std::error_code error = signalingServer_->start();
  if (!error) error = videoServer_->start();
  if (!error) error = audioServer_->start();
  if (!error) error = inputServer_->start();
  if (!error) error = discoveryResponder_->start();
  if (error) return error;

  appState_.beginStreaming();
  logger().info("All servers started successfully");
  return {};
}

void StreamOrchestrator::installHooks() {
  const auto weak = weak_from_this();
  signalingServer_->onClientConnected = [weak](const std::string& address) {
    MainThread::post([weak, address] {
      auto self = weak.lock();
      if (!self) return;
      self->appState_.setConnectedClient(address);
      logger().info("Client connected from {}", address);
    });
  };
  signalingServer_->onClientDisconnected = [weak] {
    MainThread::post([weak] {
      if (auto self = weak.lock()) self->handleClientDisconnected();
    });
  };
  signalingServer_->onWindowListRequest = [weak](SignalingServer::WindowListCompletion completion) {
    spawnOnMain(weak, [completion](std::shared_ptr<StreamOrchestrator> self) {
      return answerWindowList(std::move(self), completion);
    });
  };
  signalingServer_->onStreamStart = [weak](std::uint32_t windowId, std::uint8_t streamId,
                                           std::optional<StreamStartMessage>) {
    spawnOnMain(weak, [windowId, streamId](std::shared_ptr<StreamOrchestrator> self) {
      return self->startStream(windowId, streamId);
    });
  };
  signalingServer_->onStreamStop = [weak](std::uint8_t streamId) {
    spawnOnMain(weak, [streamId](std::shared_ptr<StreamOrchestrator> self) {
      return self->stopStream(streamId);
    });
  };
  signalingServer_->onKeyframeRequest = [weak](std::uint8_t streamId) {
    MainThread::post([weak, streamId] {
      if (auto self = weak.lock()) self->requestKeyframe(streamId);
    });
  };
  signalingServer_->onWindowResize = [weak](std::uint8_t streamId, std::uint32_t windowId,
                                            std::uint32_t width, std::uint32_t height) {
    spawnOnMain(weak, [=](std::shared_ptr<StreamOrchestrator> self) {
      return self->handleWindowResize(streamId, windowId, width, height);
    });
  };
  inputServer_->onInputEvent = [weak](const InputEvent& event) {
    MainThread::post([weak, event] {
      if (auto self = weak.lock()) self->routeInput(event);
    });
  };
  // The client fell behind on the video port: its next frame must be a key frame.
  videoServer_->onKeyframeNeeded = signalingServer_->onKeyframeRequest;
}

void StreamOrchestrator::routeInput(const InputEvent& event) {
  const StreamSession* target = session(event.streamId);
  if (!target || !inputInjector_) return;
  inputInjector_->processInput(event, target->windowFrame, target->ownerPID, target->windowTitle);
}

void StreamOrchestrator::handleClientDisconnected() {
  appState_.setConnectedClient(std::nullopt);
  std::vector<std::uint8_t> streamIds;
  for (const auto& [streamId, session] : activeStreams_) streamIds.push_back(streamId);
  spawnOnMain(weak_from_this(), [streamIds](std::shared_ptr<StreamOrchestrator> self) {
    return stopStreams(std::move(self), streamIds);
  });
}

asio::awaitable<void> StreamOrchestrator::answerWindowList(
    std::shared_ptr<StreamOrchestrator> self, SignalingServer::WindowListCompletion completion) {
  std::vector<WindowInfo> windows;
  try {
    const auto enumerate = [&self] { return self->windowEnumerator_.enumerate(); };
    windows = co_await blockingCall(self->blockingPool_, enumerate);
    self->appState_.setAvailableWindows(windows);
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
  std::vector<std::uint8_t> streamIds;
  for (const auto& [streamId, session] : activeStreams_) streamIds.push_back(streamId);
  for (const auto streamId : streamIds) co_await stopStream(streamId);
  co_await stopAudioCapture(/*keepEncoder=*/false);

  if (signalingServer_) signalingServer_->stop();
  if (videoServer_) videoServer_->stop();
  if (audioServer_) audioServer_->stop();
  if (inputServer_) inputServer_->stop();
  if (discoveryResponder_) discoveryResponder_->stop();
  if (eventLoopGroup_) eventLoopGroup_->shutdownGracefully();

  // A stop a disconnect began, or a start, may still be on the pool; it comes back to the main
  // executor, which must not be gone by then. A start that lands meanwhile is stopped too.
  co_await blockingPool_.idle();
  streamIds.clear();
  for (const auto& [streamId, session] : activeStreams_) streamIds.push_back(streamId);
  for (const auto streamId : streamIds) co_await stopStream(streamId);
  co_await stopAudioCapture(/*keepEncoder=*/false);

  appState_.endStreaming();
  logger().info("All servers and streams stopped");
}

void StreamOrchestrator::requestKeyframe(std::uint8_t streamId) {
  const auto found = activeStreams_.find(streamId);
  if (found == activeStreams_.end() || !found->second.keyframeFlag) return;
  found->second.keyframeFlag->set(true);
  // An idle window delivers no frame on its own; this makes it deliver one.
  found->second.capture->requestRefresh();
}

const StreamSession* StreamOrchestrator::session(std::uint8_t streamId) const {
  const auto found = activeStreams_.find(streamId);
  return found == activeStreams_.end() ? nullptr : &found->second;
}

void StreamOrchestrator::sendResized(std::uint8_t streamId, std::uint32_t windowId,
                                     std::uint32_t width, std::uint32_t height, bool success) {
  if (!signalingServer_) return;
  WindowResizedMessage resized;
  resized.streamId = streamId;
  resized.windowId = windowId;
  resized.width = width;
  resized.height = height;
  resized.success = success;
  signalingServer_->sendJSON(resized);
}

void StreamOrchestrator::sendError(std::uint32_t code, std::string message) {
  if (!signalingServer_) return;
  ErrorMessage error;
  error.code = code;
  error.message = std::move(message);
  signalingServer_->sendJSON(error);
}

}  // namespace orvalith
