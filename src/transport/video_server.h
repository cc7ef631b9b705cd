#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "support/repeated_warning.h"
#include "transport/data_server.h"

namespace orvalith {

// TCP 9944: writes every video packet to the newest client, for all streams on one connection.
// A client that does not keep up loses whole frames until the stream's next key frame, so the
// host's memory stays bounded and the picture recovers cleanly.
//
// Create with std::make_shared.
class VideoServer : public std::enable_shared_from_this<VideoServer> {
 public:
  static constexpr std::uint16_t kDefaultPort = 9944;
  // Unwritten bytes on the connection beyond which frames are dropped (about 3 s at 20 Mbit/s).
  static constexpr std::size_t kMaxQueuedBytes = 8 * 1024 * 1024;
  // What the kernel may hold unsent: a few frames on a fast link, so that whatever else waits
  // does so in our queue, where it is measured.
  static constexpr std::size_t kKernelUnsentLimit = 64 * 1024;
  static constexpr std::chrono::milliseconds kSampleInterval{100};

  VideoServer(EventLoopGroup& group, std::uint16_t port, DataServer::PeerCheck hasSignalingSession);

  // Hooks, set before `start`; called on event-loop or encoder threads.
  std::function<void()> onClientConnected;
  std::function<void()> onClientDisconnected;
  // The client fell behind and frames of this stream are being dropped: a key frame is needed.
  std::function<void(std::uint8_t streamId)> onKeyframeNeeded;
  // The path to the current client was measured (every kSampleInterval); on its strand.
  std::function<void(const std::string& address, const LinkSample& sample)> onLinkSample;
  // The current client's connection ended (no newer one took its place); on its strand.
  std::function<void()> onLinkEnded;

  std::error_code start();
  // Closes the client connections and the listening socket. Not from a loop thread.
  void stop();
  std::uint16_t port() const { return server_ ? server_->port() : 0; }
  // Closes the connections of addresses that may not use the port any more. Any thread.
  void recheckPeers() {
    if (server_) server_->recheckPeers();
  }

  // One complete video packet; callable from any thread.
  void sendVideoFrame(std::vector<std::uint8_t> packet);

  // Bytes waiting to be written to the current client (0 without one).
  std::size_t queuedBytes() const;
  // Those and the ones the kernel holds unsent, as last measured. Any thread.
  std::size_t waitingBytes() const;
  // Lets the kernel hold about `bytes` unsent for the current client (kKernelUnsentLimit for a
  // new one). Any thread.
  void limitKernelUnsent(std::size_t bytes);

 private:
  // Per stream: dropping frames until a key frame fits again.
  struct Backlog {
    bool dropping = false;
    bool keyframeRequested = false;
    bool joining = false;  // dropping because the connection is new, not because it fell behind
  };

  // Whether the packet may go out now; may ask for a key frame through `needKeyframe`. A
  // connection cannot decode what follows a key frame it never saw: on a new one every stream
  // waits for its next key frame first.
  bool admit(const std::shared_ptr<DataConnection>& connection,
             std::span<const std::uint8_t> packet, bool& needKeyframe, std::uint8_t& streamId);

  EventLoopGroup& group_;
  std::uint16_t requestedPort_;
  DataServer::PeerCheck hasSignalingSession_;
  std::shared_ptr<DataServer> server_;

  std::atomic<std::uint64_t> bytesSent_{0};
  std::atomic<std::uint64_t> framesSent_{0};
  RepeatedWarning noClient_{"Video send failed: no client connected",
                            "{} video frames were not sent: no client was connected"};
  std::mutex backlogMutex_;
  std::array<Backlog, 256> backlog_{};
  std::weak_ptr<DataConnection> backlogConnection_;  // the connection the backlog states are for
};

}  // namespace orvalith
