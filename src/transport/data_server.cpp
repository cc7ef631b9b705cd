#include "transport/data_server.h"

#include <algorithm>
#include <cctype>

#include "support/logger.h"
#include "support/network_policy.h"

namespace orvalith {

using boost::asio::ip::tcp;

DataServer::DataServer(EventLoopGroup& group, Config config, PeerCheck hasSignalingSession,
                       Hooks hooks)
    : group_(group),
      config_(std::move(config)),
      hasSignalingSession_(std::move(hasSignalingSession)),
      hooks_(std::move(hooks)) {}

std::error_code DataServer::start() {
  std::string lowerName = config_.name;
  std::transform(lowerName.begin(), lowerName.end(), lowerName.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  listener_ = std::make_shared<TcpListener>(group_, lowerName,
                                            [weak = weak_from_this()](tcp::socket socket) {
                                              if (auto self = weak.lock())
                                                self->accepted(std::move(socket));
                                            });
  if (auto error = listener_->listen(config_.port, 8)) {
    listener_.reset();
    return error;
  }
  logger().info("{} server listening on TCP port {}", config_.name, listener_->port());
  return {};
}

std::uint16_t DataServer::port() const { return listener_ ? listener_->port() : 0; }

void DataServer::stop() {
  if (listener_) listener_->close();
  listener_.reset();
  std::vector<std::weak_ptr<DataConnection>> connections;
  {
    std::lock_guard lock(mutex_);
    connections.swap(connections_);
    clientChannel_.reset();
  }
  for (const auto& weak : connections) {
    if (auto connection = weak.lock()) connection->close();
  }
  if (config_.logStop) logger().info("{} server stopped", config_.name);
}

std::shared_ptr<DataConnection> DataServer::clientChannel() const {
  std::lock_guard lock(mutex_);
  return clientChannel_;
}

void DataServer::recheckPeers() {
  std::vector<std::shared_ptr<DataConnection>> open;
  {
    std::lock_guard lock(mutex_);
    for (const auto& weak : connections_) {
      if (auto connection = weak.lock()) open.push_back(std::move(connection));
    }
  }
  for (const auto& connection : open) {
    if (hasSignalingSession_ && hasSignalingSession_(connection->peerAddress())) continue;
    logger().info("Closing {} connection {}: the device is no longer approved", config_.name,
                  connection->addressText());
    connection->close();
  }
}

void DataServer::accepted(tcp::socket socket) {
  boost::system::error_code error;
  const auto peer = socket.remote_endpoint(error);
  if (error) return;

  const auto weak = weak_from_this();
  DataConnection::Handlers handlers;
  handlers.onData = [weak](DataConnection& connection, std::span<const std::uint8_t> bytes) {
    if (auto self = weak.lock(); self && self->hooks_.onData)
      self->hooks_.onData(connection, bytes);
  };
  handlers.onClosed = [weak](DataConnection& connection, const boost::system::error_code& error) {
    if (auto self = weak.lock()) self->closed(connection, error);
  };
  handlers.onWriteFailed = [weak](DataConnection& connection,
                                  const boost::system::error_code& error) {
    if (auto self = weak.lock(); self && self->hooks_.onWriteFailed) {
      self->hooks_.onWriteFailed(connection, error);
    }
  };
  // A client that falls behind loses packets to the bound: say so, once per episode.
  handlers.onDropping = [name = config_.name](DataConnection&) {
    logger().warning("{} client is not keeping up; dropping its oldest packets", name);
  };
  handlers.onCaughtUp = [name = config_.name](DataConnection&, std::size_t dropped) {
    logger().info("{} client caught up; {} packets were dropped", name, dropped);
  };

  std::shared_ptr<DataConnection> connection;
  {
    // Checked and registered in one step: `recheckPeers` either sees the connection or runs
    // before the check, which then already fails.
    std::lock_guard lock(mutex_);
    // The data ports serve only the headset that holds a trusted signaling session: otherwise
    // anyone on the network could watch the stream or type into the desktop.
    if (hasSignalingSession_ && hasSignalingSession_(peer.address())) {
      connection =
          DataConnection::create(std::move(socket), config_.connectionOptions, std::move(handlers));
      std::erase_if(connections_, [](const auto& entry) { return entry.expired(); });
      connections_.push_back(connection);
      clientChannel_ = connection;
    }
  }
  if (!connection) {
    std::string name = config_.name;
    name[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[0])));
    logger().warning("Rejected {} connection from {}: no approved signaling session", name,
                     endpointText(peer.address(), peer.port()));
    socket.close(error);
    return;
  }
  logger().info("{} client connected: {}", config_.name, connection->addressText());
  if (hooks_.onConnected) hooks_.onConnected(*connection);
  connection->start();
}

void DataServer::closed(DataConnection& connection, const boost::system::error_code& error) {
  if (error) logger().error("{} connection error: {}", config_.name, error.message());
  logger().info("{} client disconnected", config_.name);
  {
    std::lock_guard lock(mutex_);
    // A stale connection closing must not cut off the newer client.
    if (clientChannel_.get() == &connection) clientChannel_.reset();
  }
  if (hooks_.onDisconnected) hooks_.onDisconnected(connection);
}

}  // namespace orvalith
