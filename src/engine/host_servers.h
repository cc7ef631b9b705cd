#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "engine/input_routing.h"
#include "engine/link_adaptation.h"
#include "engine/link_report.h"
#include "signaling/client_device.h"
#include "signaling/discovery_responder.h"
#include "signaling/signaling_server.h"
#include "support/event_loop_group.h"
#include "transport/audio_server.h"
#include "transport/input_server.h"
#include "transport/video_server.h"

namespace orvalith {

// What clients ask of the engine; HostServers calls it on the main thread.
class ClientRequests {
 public:
  virtual ~ClientRequests() = default;
  virtual void clientConnected(const std::string& address) = 0;
  virtual void clientDisconnected() = 0;
  // A device the trust rules do not know asked to connect.
  virtual void approvalNeeded(const ClientDevice& device) = 0;
  virtual void windowListRequested(SignalingServer::WindowListCompletion completion) = 0;
  virtual void streamStartRequested(std::uint32_t windowId, std::uint8_t streamId) = 0;
  virtual void streamStopRequested(std::uint8_t streamId) = 0;
  // Also when the client fell behind on the video port.
  virtual void keyframeRequested(std::uint8_t streamId) = 0;
  virtual void windowResizeRequested(std::uint8_t streamId, std::uint32_t windowId,
                                     std::uint32_t width, std::uint32_t height) = 0;
  virtual void linkMeasured(const std::optional<LinkReport>& report) = 0;
};

// The event loops and the five servers a client talks to, the trust they check and where what
// they receive goes: requests to the main thread (to `requests`, held weakly), input straight to
// the input thread, the video link's samples to the link adaptation. Main thread only.
class HostServers {
 public:
  // The ports to serve on; tests move them out of the way (0 picks free ports).
  struct Ports {
    std::uint16_t signaling = SignalingServer::kDefaultPort;
    std::uint16_t video = VideoServer::kDefaultPort;
    std::uint16_t audio = AudioServer::kDefaultPort;
    std::uint16_t input = InputServer::kDefaultPort;
    std::uint16_t discovery = DiscoveryResponder::kDefaultPort;
  };

  HostServers(Ports ports, std::shared_ptr<InputRouting> input);
  HostServers(const HostServers&) = delete;
  HostServers& operator=(const HostServers&) = delete;

  // Creates and starts the servers in order, reporting to `requests`; the first failure ends the
  // start and leaves the earlier servers running.
  std::error_code start(std::weak_ptr<ClientRequests> requests);
  // Stops the servers, then the event loops. Never fails; nothing after.
  void stop();
  // Serves the devices `rules` trust from now on; disconnects those it no longer trusts.
  void applyTrust(TrustRules rules);

  // Null before `start`.
  SignalingServer* signaling() const { return signaling_.get(); }
  VideoServer* video() const { return video_.get(); }
  AudioServer* audio() const { return audio_.get(); }
  InputServer* input() const { return input_.get(); }
  // The video link to the client, shared by the streams; null before `start`.
  const std::shared_ptr<LinkAdaptation>& link() const { return link_; }
  // For a stream's encoder thread: the video server outlives its calls.
  std::shared_ptr<VideoServer> videoServer() const { return video_; }
  std::shared_ptr<SignalingServer> signalingServer() const { return signaling_; }

 private:
  void installHooks();

  const Ports ports_;
  std::weak_ptr<ClientRequests> requests_;
  const std::shared_ptr<InputRouting> inputRouting_;
  TrustRules trustRules_;
  std::unique_ptr<EventLoopGroup> eventLoopGroup_;
  std::shared_ptr<SignalingServer> signaling_;
  std::shared_ptr<VideoServer> video_;
  std::shared_ptr<AudioServer> audio_;
  std::shared_ptr<InputServer> input_;
  std::shared_ptr<DiscoveryResponder> discovery_;
  std::shared_ptr<LinkAdaptation> link_;
};

}  // namespace orvalith
