#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/thread_pool.hpp>
#include <cstdint>
#include <map>
#include <memory>
#include <system_error>

#include "engine/blocking_pool.h"
#include "engine/stream_session.h"
#include "engine/audio_packetizer.h"
#include "input/focus_manager.h"
#include "input/input_injector.h"
#include "media/audio_capture.h"
#include "media/cas_processor.h"
#include "media/opus_encoder.h"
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
  // Resizes the streamed window and restarts its capture and encoder at the new size.
  boost::asio::awaitable<void> handleWindowResize(std::uint8_t streamId, std::uint32_t windowId,
                                                  std::uint32_t width, std::uint32_t height);
  // Hands an input event to the injector, aimed at its stream's window; unknown streams: nothing.
  void routeInput(const InputEvent& event);
  bool isAudioRunning() const { return audioCapture_ != nullptr; }

 private:
  void installHooks();
  // A session for `window` with its sizes, a capture and an encoder not yet set up.
  StreamSession newSession(std::uint8_t streamId, const SCWindow& window) const;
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
  void sendResized(std::uint8_t streamId, std::uint32_t windowId, std::uint32_t width,
                   std::uint32_t height, bool success);
  // The first encoder of a stream and one restarted by a resize log differently.
  enum class EncoderRole { initial, afterResize };
  void installEncodedFrameHook(StreamSession& session, std::uint32_t targetBitrate,
                               std::uint32_t targetFps, EncoderRole role);
  boost::asio::awaitable<void> startAudioCapture();
  boost::asio::awaitable<void> stopAudioCapture(bool keepEncoder);
  // Removes a stream that a failed resize ended.
  void dropStream(std::uint8_t streamId);
  void installFrameHook(StreamSession& session, bool sharpeningEnabled);

  // Starts `make(self)`'s coroutine on the main thread if this orchestrator still exists then.
  // `make` itself must not be a coroutine: its captures die before the coroutine runs.
  template <typename Make>
  static void spawnOnMain(std::weak_ptr<StreamOrchestrator> weak, Make make);

  AppState& appState_;
  OrchestratorPorts ports_;
  WindowEnumerator windowEnumerator_;
  BlockingPool blockingPool_{2};
  std::unique_ptr<EventLoopGroup> eventLoopGroup_;
  std::shared_ptr<SignalingServer> signalingServer_;
  std::shared_ptr<VideoServer> videoServer_;
  std::shared_ptr<AudioServer> audioServer_;
  std::shared_ptr<InputServer> inputServer_;
  std::shared_ptr<DiscoveryResponder> discoveryResponder_;
  std::map<std::uint8_t, StreamSession> activeStreams_;
  std::shared_ptr<CASProcessor> casProcessor_;
  std::shared_ptr<FocusManager> focusManager_;      // null without a window controller
  std::unique_ptr<InputInjector> inputInjector_;    // null without an event poster
  std::shared_ptr<AudioCapture> audioCapture_;
  bool audioStarting_ = false;  // a stream start awaits startAudioCapture
  std::shared_ptr<OrvalithOpusEncoder> opusEncoder_;
  // Host-wide and never reset; only the audio thread advances it while audio runs.
  std::shared_ptr<AudioPacketizer::Sequence> audioSequence_ =
      std::make_shared<AudioPacketizer::Sequence>(0);
};

template <typename Make>
void StreamOrchestrator::spawnOnMain(std::weak_ptr<StreamOrchestrator> weak, Make make) {
  MainThread::post([weak = std::move(weak), make = std::move(make)]() mutable {
    auto self = weak.lock();
    if (!self) return;
    boost::asio::co_spawn(MainThread::executor(), make(self), boost::asio::detached);
  });
}

}  // namespace orvalith
