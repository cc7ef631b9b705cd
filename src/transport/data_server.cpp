#include "transport/data_server.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "support/logger.h"
#include "support/network_policy.h"

namespace orvalith {

using boost::asio::ip::tcp;

namespace {

// A headset that vanishes (out of range, asleep) sends no FIN or RST, and TCP alone retries for
// about 15 minutes. Data left unacknowledged this long ends the connection; while nothing is
// sent, keep-alive probes find the silence.
constexpr std::chrono::milliseconds kUnansweredLimit{10000};
constexpr int kKeepAliveIdleSeconds = 3;
constexpr int kKeepAliveIntervalSeconds = 1;
constexpr int kKeepAliveProbes = 5;

bool setOption(int fd, int level, int name, int value) {
  return ::setsockopt(fd, level, name, &value, sizeof value) == 0;
}

// False, with errno, when one of the options could not be set.
bool boundSilence(tcp::socket& socket) {
  const int fd = socket.native_handle();
  return setOption(fd, SOL_SOCKET, SO_KEEPALIVE, 1) &&
         setOption(fd, IPPROTO_TCP, TCP_KEEPIDLE, kKeepAliveIdleSeconds) &&
         setOption(fd, IPPROTO_TCP, TCP_KEEPINTVL, kKeepAliveIntervalSeconds) &&
         setOption(fd, IPPROTO_TCP, TCP_KEEPCNT, kKeepAliveProbes) &&
         setOption(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, static_cast<int>(kUnansweredLimit.count()));
}

// How a connection ends when that bound ran out: the kernel reports the last soft error it saw
// (an unreachable host, once the peer's address stopped resolving) in place of the timeout.
bool isUnansweredEnd(const boost::system::error_code& error) {
  namespace error_codes = boost::asio::error;
  return error == error_codes::timed_out || error == error_codes::host_unreachable ||
         error == error_codes::network_unreachable;
}

}  // namespace

DataServer::DataServer(EventLoopGroup& group, Config config, PeerCheck hasSignalingSession,
                       Hooks hooks)
    : group_(group),
      config_(std::move(config)),
      hasSignalingSession_(std::move(hasSignalingSession)),
      hooks_(std::move(hooks)) {}

std::string DataServer::lowerName() const {
  std::string name = config_.name;
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return name;
}

std::error_code DataServer::start() {
  listener_ = std::make_shared<TcpListener>(group_, lowerName(),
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
  if (!boundSilence(socket)) {
    logger().warning(
        "{} connection from {}: cannot bound its silence ({}); a client that vanishes "
        "is noticed late",
        config_.name, endpointText(peer.address(), peer.port()), std::strerror(errno));
  }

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
  handlers.onLinkSample = [weak](DataConnection& connection, const LinkSample& sample) {
    if (auto self = weak.lock(); self && self->hooks_.onLinkSample) {
      self->hooks_.onLinkSample(connection, sample);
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
  std::vector<std::shared_ptr<DataConnection>> older;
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
      for (const auto& weakOlder : connections_) {
        if (auto open = weakOlder.lock()) older.push_back(std::move(open));
      }
      connections_.push_back(connection);
      clientChannel_ = connection;
    }
  }
  if (!connection) {
    logger().warning("Rejected {} connection from {}: no approved signaling session", lowerName(),
                     endpointText(peer.address(), peer.port()));
    socket.close(error);
    return;
  }
  logger().info("{} client connected: {}", config_.name, connection->addressText());
  if (hooks_.onConnected) hooks_.onConnected(*connection);
  connection->start();
  // The newest connection receives; an older one would only sit idle (or hang, when its headset
  // vanished and came back).
  for (const auto& replaced : older) {
    logger().info("Closing {} connection {}: {} took over", lowerName(), replaced->addressText(),
                  connection->addressText());
    replaced->close();
  }
}

void DataServer::closed(DataConnection& connection, const boost::system::error_code& error) {
  if (isUnansweredEnd(error)) {
    logger().warning("{} connection {} timed out: the client did not answer for {} s ({})",
                     config_.name, connection.addressText(),
                     std::chrono::duration_cast<std::chrono::seconds>(kUnansweredLimit).count(),
                     error.message());
  } else if (error) {
    logger().error("{} connection error: {}", config_.name, error.message());
  }
  logger().info("{} client disconnected", config_.name);
  {
    std::lock_guard lock(mutex_);
    // A stale connection closing must not cut off the newer client.
    if (clientChannel_.get() == &connection) clientChannel_.reset();
  }
  if (hooks_.onDisconnected) hooks_.onDisconnected(connection);
}

}  // namespace orvalith
