#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "transport/data_server.h"

namespace orvalith {

// TCP 9945: writes every audio packet to the newest client; without one, packets vanish quietly.
class AudioServer {
 public:
  static constexpr std::uint16_t kDefaultPort = 9945;
  // About 200 ms of 10 ms packets may wait; older ones are dropped so that a slow client hears
  // the present rather than an ever longer delay.
  static constexpr std::size_t kMaxWaitingPackets = 20;
  // And the kernel holds about as much unsent (packets of ~180 bytes), not seconds of it.
  static constexpr std::size_t kKernelUnsentLimit = 4096;

  AudioServer(EventLoopGroup& group, std::uint16_t port, DataServer::PeerCheck hasSignalingSession);

  std::error_code start();
  // Closes the client connections and the listening socket. Not from a loop thread.
  void stop();
  std::uint16_t port() const { return server_ ? server_->port() : 0; }
  // Closes the connections of addresses that may not use the port any more. Any thread.
  void recheckPeers() {
    if (server_) server_->recheckPeers();
  }

  // One complete audio packet; callable from any thread.
  void sendAudioFrame(std::vector<std::uint8_t> packet);

 private:
  EventLoopGroup& group_;
  std::uint16_t requestedPort_;
  DataServer::PeerCheck hasSignalingSession_;
  std::shared_ptr<DataServer> server_;
};

}  // namespace orvalith
