#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/thread_pool.hpp>
#include <cstdint>
#include <map>
#include <memory>
#include <system_error>

#include "engine/stream_session.h"
#include "media/cas_processor.h"
#include "media/window_enumerator.h"
#include "signaling/discovery_responder.h"
#include "signaling/signaling_server.h"
#include "support/event_loop_group.h"
#include "support/main_thread.h"
#include "transport/audio_server.h"
#include "transport/input_server.h"
#include "transport/video_server.h"

namespace orvalith {

class AppState;

// The ports the orchestrator serves on; tests move them out of the way.
struct OrchestratorPorts {
  std::uint16_t signaling = SignalingServer::kDefaultPort;
  std::uint16_t video = VideoServer::kDefaultPort;
  std::uint16_t audio = AudioServer::kDefaultPort;
  std::uint16_t input = InputServer::kDefaultPort;
  std::uint16_t discovery = DiscoveryResponder::kDefaultPort;
};

// The engine: owns the event-loop group, the five servers, the registry of streams and the
// sharpening pass. Main thread only; the servers' hooks hop onto the main thread and hold the
// orchestrator weakly.
//
// Create with std::make_shared.
class StreamOrchestrator : public std::enable_shared_from_this<StreamOrchestrator> {
 public:
  explicit StreamOrchestrator(AppState& appState, OrchestratorPorts ports = OrchestratorPorts());
  ~StreamOrchestrator();
  StreamOrchestrator(const StreamOrchestrator&) = delete;
  StreamOrchestrator& operator=(const StreamOrchestrator&) = delete;

  // Creates and starts the servers in order; the first failure ends the start and leaves the
  // earlier servers running.
  std::error_code startServers();
  // Stops every stream, then the servers, then the event-loop group. Never fails.
  boost::asio::awaitable<void> stopAll();

  std::size_t activeStreamCount() const { return activeStreams_.size(); }
  const StreamSession* session(std::uint8_t streamId) const;
  SignalingServer* signalingServer() { return signalingServer_.get(); }
  VideoServer* videoServer() { return videoServer_.get(); }

  boost::asio::awaitable<void> startStream(std::uint32_t windowId, std::uint8_t streamId);
  boost::asio::awaitable<void> stopStream(std::uint8_t streamId);
  // Forces a key frame on the stream's next frame, also when its window is idle.
  void requestKeyframe(std::uint8_t streamId);

 private:
  void installHooks();
  // Coroutines that outlive the call that starts them take their orchestrator as a parameter.
  static boost::asio::awaitable<void> answerWindowList(
      std::shared_ptr<StreamOrchestrator> self, SignalingServer::WindowListCompletion completion);
  static boost::asio::awaitable<void> stopStreams(std::shared_ptr<StreamOrchestrator> self,
                                                  std::vector<std::uint8_t> streamIds);
  static boost::asio::awaitable<void> stopEndedCapture(std::shared_ptr<StreamOrchestrator> self,
                                                       std::uint8_t streamId,
                                                       std::weak_ptr<WindowCapture> capture);
  void handleClientDisconnected();
  void sendError(std::uint32_t code, std::string message);
  void installEncodedFrameHook(StreamSession& session, std::uint32_t targetBitrate,
                               std::uint32_t targetFps);
  void installFrameHook(StreamSession& session, bool sharpeningEnabled);

  // Starts `make(self)`'s coroutine on the main thread if this orchestrator still exists then.
  // `make` itself must not be a coroutine: its captures die before the coroutine runs.
  template <typename Make>
  void spawnOnMain(Make make);

  AppState& appState_;
  OrchestratorPorts ports_;
  WindowEnumerator windowEnumerator_;
  boost::asio::thread_pool blockingPool_{2};
  std::unique_ptr<EventLoopGroup> eventLoopGroup_;
  std::shared_ptr<SignalingServer> signalingServer_;
  std::shared_ptr<VideoServer> videoServer_;
  std::shared_ptr<AudioServer> audioServer_;
  std::shared_ptr<InputServer> inputServer_;
  std::shared_ptr<DiscoveryResponder> discoveryResponder_;
  std::map<std::uint8_t, StreamSession> activeStreams_;
  std::shared_ptr<CASProcessor> casProcessor_;
};

template <typename Make>
void StreamOrchestrator::spawnOnMain(Make make) {
  MainThread::post([weak = weak_from_this(), make = std::move(make)]() mutable {
    auto self = weak.lock();
    if (!self) return;
    boost::asio::co_spawn(MainThread::executor(), make(self), boost::asio::detached);
  });
}

}  // namespace orvalith
