#pragma once

#include <array>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/strand.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <system_error>

#include "support/event_loop_group.h"
#include "support/log_rate_limit.h"

namespace orvalith {

// Answers "ORVALITH_DISCOVER" probes on UDP 9877 with the host's name and signaling port, to
// the sender's own address and port, when the sender is on a local network (`peerRefusal`);
// probes from elsewhere get no answer and a warning that names the rule they failed
// (rate-limited). Keeps no state about clients.
//
// Create with std::make_shared.
class DiscoveryResponder : public std::enable_shared_from_this<DiscoveryResponder> {
 public:
  static constexpr std::uint16_t kDefaultPort = 9877;

  struct Options {
    std::uint16_t port = kDefaultPort;  // 0 picks a free port (tests)
    std::uint16_t signalingPort = 9876;
    std::string hostName = "Linux";
  };

  DiscoveryResponder(EventLoopGroup& group, Options options);
  DiscoveryResponder(const DiscoveryResponder&) = delete;
  DiscoveryResponder& operator=(const DiscoveryResponder&) = delete;

  // Binds (address reuse and broadcast on); the bind error otherwise.
  std::error_code start();
  // Closes the socket; returns once it is closed. Not from a loop thread.
  void stop();
  std::uint16_t port() const { return port_; }

 private:
  void receive();
  void handleDatagram(std::size_t size);

  Options options_;
  boost::asio::strand<EventLoopGroup::Executor> strand_;
  boost::asio::ip::udp::socket socket_;
  boost::asio::ip::udp::endpoint sender_;
  std::array<char, 65536> datagram_{};
  LogRateLimit refusalLines_{10, std::chrono::minutes(1)};
  std::uint16_t port_ = 0;
};

}  // namespace orvalith
