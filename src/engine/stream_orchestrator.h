#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "engine/audio_routing.h"
#include "engine/engine_observer.h"
#include "engine/host_servers.h"
#include "engine/input_routing.h"
#include "engine/link_adaptation.h"
#include "engine/stream_session.h"
#include "media/cas_processor.h"
#include "media/window_enumerator.h"
#include "platform/host_platform.h"
#include "settings/orvalith_settings.h"
#include "support/blocking_pool.h"
#include "support/main_thread.h"

namespace orvalith {

// The engine: turns what clients ask (through its servers) into streams. It keeps the registry
// of streams, where a stop has the last word, the system audio and the sharpening pass (made
// anew when the settings change it, for the streams started or restarted after); each stream
// starts and restarts itself. Main thread only; the servers hold it weakly. Blocking platform
// calls run on `pool`.
//
// `platform`, `settings`, `observer` and `pool` must outlive it. Create with std::make_shared.
class StreamOrchestrator : public ClientRequests,
                           public std::enable_shared_from_this<StreamOrchestrator> {
 public:
  StreamOrchestrator(const HostPlatform& platform, const OrvalithSettings& settings,
                     EngineObserver& observer, BlockingPool& pool,
                     HostServers::Ports ports = HostServers::Ports());
  ~StreamOrchestrator() override;
  StreamOrchestrator(const StreamOrchestrator&) = delete;
  StreamOrchestrator& operator=(const StreamOrchestrator&) = delete;

  // Creates and starts the servers in order; the first failure ends the start and leaves the
  // earlier servers running.
  std::error_code startServers();
  // Stops every stream, then the servers, then the event-loop group. Never fails.
  boost::asio::awaitable<void> stopAll();

  // Serves the devices `rules` trust from now on; disconnects those it no longer trusts.
  void applyTrust(TrustRules rules);
  // The settings changed: the link follows the adaptive switch, the target and the frame rate at
  // once; the streams' other settings apply when they start or restart.
  void followSettings();

  std::size_t activeStreamCount() const { return activeStreams_.size(); }
  const StreamSession* session(std::uint8_t streamId) const;
  const HostServers& servers() const { return servers_; }

  boost::asio::awaitable<void> startStream(std::uint32_t windowId, std::uint8_t streamId);
  boost::asio::awaitable<void> stopStream(std::uint8_t streamId);
  // Forces a key frame on the stream's next frame, also when its window is idle.
  void requestKeyframe(std::uint8_t streamId);
  // Asks the window manager for a new size of the streamed window, restarts the stream at the
  // size the window really takes and answers with the stream's size.
  boost::asio::awaitable<void> handleWindowResize(std::uint8_t streamId, std::uint32_t windowId,
                                                  std::uint32_t width, std::uint32_t height);
  bool isAudioRunning() const { return audio_.isRunning(); }

 private:
  // ClientRequests
  void clientConnected(const std::string& address) override;
  void clientDisconnected() override;
  void approvalNeeded(const ClientDevice& device) override;
  void windowListRequested(SignalingServer::WindowListCompletion completion) override;
  void streamStartRequested(std::uint32_t windowId, std::uint8_t streamId) override;
  void streamStopRequested(std::uint8_t streamId) override;
  void keyframeRequested(std::uint8_t streamId) override;
  void windowResizeRequested(std::uint8_t streamId, std::uint32_t windowId, std::uint32_t width,
                             std::uint32_t height) override;
  void linkMeasured(const std::optional<LinkReport>& report) override;

  // What a stream's pipeline needs from the host, with the settings as they are now.
  VideoPipeline::Environment pipelineEnvironment();
  // The sharpening pass the settings ask for now; null when it is off (or cannot run).
  std::shared_ptr<CASProcessor> sharpener();
  // The streams running and those starting.
  std::vector<std::uint8_t> streamIds() const;
  // Coroutines that outlive the call that starts them take their orchestrator as a parameter.
  static boost::asio::awaitable<void> answerWindowList(
      std::shared_ptr<StreamOrchestrator> self, SignalingServer::WindowListCompletion completion);
  static boost::asio::awaitable<void> stopStreams(std::shared_ptr<StreamOrchestrator> self,
                                                  std::vector<std::uint8_t> streamIds);
  static boost::asio::awaitable<void> stopEndedCapture(std::shared_ptr<StreamOrchestrator> self,
                                                       std::uint8_t streamId,
                                                       std::weak_ptr<const VideoPipeline> pipeline);
  boost::asio::awaitable<std::optional<DesktopWindow>> findWindow(std::uint32_t windowId);
  // The capture reported where a stream's window is now; a new size restarts the stream at it.
  void followWindowFrame(std::uint8_t streamId, const Rect& frame,
                         const std::shared_ptr<const VideoPipeline>& pipeline);
  // Restarts `session` at its window's reported size until the two agree, a restart at most
  // every so often and only once the size has settled: the last size of a drag wins.
  static boost::asio::awaitable<void> followWindowSize(std::shared_ptr<StreamOrchestrator> self,
                                                       std::shared_ptr<StreamSession> session);
  // Waits up to `bound` until the window has a size other than `current` that holds still; the
  // window's frame then, or as it is at the bound. None when the window is gone.
  boost::asio::awaitable<std::optional<Rect>> settledWindowFrame(std::uint32_t windowId,
                                                                 Rect current,
                                                                 std::chrono::milliseconds bound);
  // Waits until nothing else restarts `session`, then claims its restarts; false if it stopped.
  static boost::asio::awaitable<bool> claimRestarts(StreamSession& session);
  // A running stream or one that is starting; null when there is none.
  std::shared_ptr<StreamSession> anySession(std::uint8_t streamId) const;
  void sendError(std::uint32_t code, std::string message);
  // Logs why a stream start failed and tells the client (error 500).
  void failStart(std::uint32_t windowId, const std::string& description);
  void sendResized(std::uint8_t streamId, std::uint32_t windowId, std::uint32_t width,
                   std::uint32_t height, bool success);
  // Unregisters a stream whose pipeline is already stopped (a failed start or restart).
  void dropStream(std::uint8_t streamId, const StreamSession& session);
  // A restart that failed ends the stream; the client did not ask for that, so it is told.
  void endStreamAfterFailedRestart(const StreamSession& session,
                                   const StreamSession::Outcome& outcome);
  void publishStreamCount();

  // Starts `make(self)`'s coroutine on the main thread if this orchestrator still exists then.
  // `make` itself must not be a coroutine: its captures die before the coroutine runs.
  template <typename Make>
  static void spawnOnMain(std::weak_ptr<StreamOrchestrator> weak, Make make);

  const HostPlatform& platform_;
  const OrvalithSettings& settings_;
  EngineObserver& observer_;
  BlockingPool& pool_;
  WindowEnumerator windowEnumerator_;
  std::map<std::uint8_t, std::shared_ptr<StreamSession>> activeStreams_;
  // Streams being started, not yet registered; a stop stops them too.
  std::map<std::uint8_t, std::shared_ptr<StreamSession>> startingStreams_;
  std::shared_ptr<CASProcessor> casProcessor_;
  AudioRouting audio_;
  std::shared_ptr<InputRouting> input_;
  HostServers servers_;
  const StreamSession::Host sessionHost_;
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
