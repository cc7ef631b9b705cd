#pragma once

#include <boost/asio/ip/address.hpp>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "support/event_loop_group.h"
#include "support/tcp_listener.h"
#include "transport/data_connection.h"

namespace orvalith {

// What the video, audio and input servers share: a listening port that serves only addresses
// with an open signaling session of a trusted client, and `clientChannel`, the newest connection.
// A new connection takes over: the older ones are closed. A client that stops answering (data
// unacknowledged, keep-alive probes unanswered) for about 10 s is given up.
//
// Create with std::make_shared.
class DataServer : public std::enable_shared_from_this<DataServer> {
 public:
  using PeerCheck = std::function<bool(const boost::asio::ip::address&)>;

  struct Config {
    std::string name;  // "Video", "Audio", "Input": the start of its log lines
    std::uint16_t port = 0;
    DataConnection::Options connectionOptions;
    bool logStop = false;
  };

  // Called on event-loop threads; one connection's calls never overlap.
  struct Hooks {
    std::function<void(DataConnection&)> onConnected;
    std::function<void(DataConnection&, std::span<const std::uint8_t>)> onData;
    std::function<void(DataConnection&)> onDisconnected;
    std::function<void(DataConnection&, const boost::system::error_code&)> onWriteFailed;
    std::function<void(DataConnection&, const LinkSample&)> onLinkSample;
  };

  // `hasSignalingSession` tells whether an address may use this port.
  DataServer(EventLoopGroup& group, Config config, PeerCheck hasSignalingSession, Hooks hooks);
  DataServer(const DataServer&) = delete;
  DataServer& operator=(const DataServer&) = delete;

  std::error_code start();
  // Closes every connection and the listening socket. Not from a loop thread.
  void stop();
  std::uint16_t port() const;

  // Closes the connections whose address may not use this port any more. Any thread.
  void recheckPeers();

  // The connection that receives; null when none. Any thread.
  std::shared_ptr<DataConnection> clientChannel() const;

 private:
  void accepted(boost::asio::ip::tcp::socket socket);
  void closed(DataConnection& connection, const boost::system::error_code& error);
  std::string lowerName() const;  // the name as it reads inside a sentence

  EventLoopGroup& group_;
  Config config_;
  PeerCheck hasSignalingSession_;
  Hooks hooks_;
  std::shared_ptr<TcpListener> listener_;

  mutable std::mutex mutex_;  // guards the fields below
  std::shared_ptr<DataConnection> clientChannel_;
  std::vector<std::weak_ptr<DataConnection>> connections_;
};

}  // namespace orvalith
