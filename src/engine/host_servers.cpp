#include "engine/host_servers.h"

#include "support/host_name.h"
#include "support/main_thread.h"

namespace orvalith {

namespace asio = boost::asio;

namespace {

// Runs `call` with the requests on the main thread, if they still exist by then.
template <typename Call>
void onMain(const std::weak_ptr<ClientRequests>& weak, Call call) {
  MainThread::post([weak, call = std::move(call)]() mutable {
    if (const auto requests = weak.lock()) call(*requests);
  });
}

}  // namespace

HostServers::HostServers(Ports ports, std::shared_ptr<InputRouting> input)
    : ports_(ports), inputRouting_(std::move(input)) {}

std::error_code HostServers::start(std::weak_ptr<ClientRequests> requests) {
  requests_ = std::move(requests);
  eventLoopGroup_ = std::make_unique<EventLoopGroup>();
  const std::string name = hostName();

  SignalingServer::Options signalingOptions;
  signalingOptions.port = ports_.signaling;
  signalingOptions.hostName = name;
  signaling_ = std::make_shared<SignalingServer>(*eventLoopGroup_, signalingOptions);
  signaling_->setTrustRules(trustRules_);
  // The data ports serve only addresses that hold a trusted signaling session.
  const DataServer::PeerCheck hasSession =
      [weak = std::weak_ptr(signaling_)](const asio::ip::address& address) {
        const auto signaling = weak.lock();
        return signaling && signaling->hasTrustedPeer(address);
      };
  video_ = std::make_shared<VideoServer>(*eventLoopGroup_, ports_.video, hasSession);
  audio_ = std::make_shared<AudioServer>(*eventLoopGroup_, ports_.audio, hasSession);
  input_ = std::make_shared<InputServer>(*eventLoopGroup_, ports_.input, hasSession);
  LinkAdaptation::Connection videoConnection;
  videoConnection.waitingBytes = [video = std::weak_ptr(video_)] {
    const auto server = video.lock();
    return server ? server->waitingBytes() : 0;
  };
  videoConnection.limitKernelUnsent = [video = std::weak_ptr(video_)](std::size_t bytes) {
    if (const auto server = video.lock()) server->limitKernelUnsent(bytes);
  };
  link_ = std::make_shared<LinkAdaptation>(
      std::move(videoConnection), [weak = requests_](const std::optional<LinkReport>& report) {
        onMain(weak, [report](ClientRequests& requests) { requests.linkMeasured(report); });
      });
  DiscoveryResponder::Options discoveryOptions;
  discoveryOptions.port = ports_.discovery;
  discoveryOptions.signalingPort = ports_.signaling;
  discoveryOptions.hostName = name;
  discovery_ = std::make_shared<DiscoveryResponder>(*eventLoopGroup_, discoveryOptions);

  installHooks();

  std::error_code error = signaling_->start();
  if (!error) error = video_->start();
  if (!error) error = audio_->start();
  if (!error) error = input_->start();
  if (!error) error = discovery_->start();
  return error;
}

void HostServers::stop() {
  if (signaling_) signaling_->stop();
  if (video_) video_->stop();
  if (audio_) audio_->stop();
  if (input_) input_->stop();
  if (discovery_) discovery_->stop();
  if (eventLoopGroup_) eventLoopGroup_->shutdownGracefully();
}

void HostServers::applyTrust(TrustRules rules) {
  trustRules_ = std::move(rules);
  if (signaling_) signaling_->setTrustRules(trustRules_);
}

void HostServers::installHooks() {
  const std::weak_ptr<ClientRequests> weak = requests_;
  // Called on any thread; the data servers outlive the signaling server's connections.
  signaling_->onTrustWithdrawn = [video = video_, audio = audio_, input = input_] {
    video->recheckPeers();
    audio->recheckPeers();
    input->recheckPeers();
  };
  signaling_->onApprovalNeeded = [weak](const ClientDevice& device) {
    onMain(weak, [device](ClientRequests& requests) { requests.approvalNeeded(device); });
  };
  signaling_->onClientConnected = [weak](const std::string& address) {
    onMain(weak, [address](ClientRequests& requests) { requests.clientConnected(address); });
  };
  signaling_->onClientDisconnected = [weak] {
    onMain(weak, [](ClientRequests& requests) { requests.clientDisconnected(); });
  };
  signaling_->onWindowListRequest = [weak](SignalingServer::WindowListCompletion completion) {
    onMain(weak,
           [completion](ClientRequests& requests) { requests.windowListRequested(completion); });
  };
  signaling_->onStreamStart = [weak](std::uint32_t windowId, std::uint8_t streamId,
                                     std::optional<StreamStartMessage>) {
    onMain(weak, [windowId, streamId](ClientRequests& requests) {
      requests.streamStartRequested(windowId, streamId);
    });
  };
  signaling_->onStreamStop = [weak](std::uint8_t streamId) {
    onMain(weak, [streamId](ClientRequests& requests) { requests.streamStopRequested(streamId); });
  };
  signaling_->onKeyframeRequest = [weak](std::uint8_t streamId) {
    onMain(weak, [streamId](ClientRequests& requests) { requests.keyframeRequested(streamId); });
  };
  signaling_->onWindowResize = [weak](std::uint8_t streamId, std::uint32_t windowId,
                                      std::uint32_t width, std::uint32_t height) {
    onMain(weak, [=](ClientRequests& requests) {
      requests.windowResizeRequested(streamId, windowId, width, height);
    });
  };
  // Straight from the input server's loop to the input thread: the main thread is not involved.
  input_->onInputEvent = [routing = std::weak_ptr(inputRouting_)](const InputEvent& event) {
    if (auto input = routing.lock()) input->route(event);
  };
  // A client whose input connection ended can no longer let go of what it holds down.
  input_->onConnectionEnded = [routing = std::weak_ptr(inputRouting_)] {
    if (auto input = routing.lock()) input->releaseHeld();
  };
  // The client fell behind on the video port: its next frame must be a key frame.
  video_->onKeyframeNeeded = signaling_->onKeyframeRequest;
  video_->onLinkSample = [link = link_](const std::string& address, const LinkSample& sample) {
    link->linkSampled(address, sample);
  };
  video_->onLinkEnded = [link = link_] { link->linkEnded(); };
}

}  // namespace orvalith
