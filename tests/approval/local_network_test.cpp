// The local-network rule on a real link (in_network_namespace.sh: the host on 10.77.0.1/24, a
// peer namespace at the other end of a veth pair): the test gives both ends addresses of a public
// range, 192.0.2.0/24, which the host then counts as one of its networks, and gives the peer
// 198.51.100.2/32, on none of them (with a route back, so that an answer would arrive).
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/read.hpp>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "log_watcher.h"
#include "peer_namespace.h"
#include "signaling/discovery_responder.h"
#include "support/local_networks.h"
#include "support/tcp_listener.h"
#include "test_waiter.h"

namespace orvalith {
namespace {

using namespace orvalith::testing;
using namespace std::string_literals;
namespace ip = boost::asio::ip;

constexpr const char* kHostAddress = "10.77.0.1";
constexpr const char* kHostOwnPublicAddress = "192.0.2.1";
constexpr const char* kPeerOwnPublicAddress = "192.0.2.2";
constexpr const char* kPeerElsewhere = "198.51.100.2";
constexpr const char* kRefusalReason =
    "not on a local network (not private, link-local, unique-local or 100.64/10, and on none of "
    "this computer's networks: 192.0.2.0/24)";

// Whether the host's list of its networks holds `network` (or, for hostLacks, no longer does)
// within a few seconds.
bool hostHas(const std::string& network, bool has = true) {
  return LocalNetworks::shared().waitUntil(
      [&](const std::vector<IpNetwork>& networks) {
        return has == std::any_of(networks.begin(), networks.end(),
                                  [&](const IpNetwork& own) { return own.text() == network; });
      },
      std::chrono::seconds(5));
}
bool hostLacks(const std::string& network) { return hostHas(network, false); }

// A UDP socket of the peer's namespace, bound to one of the peer's addresses.
class PeerProbe {
 public:
  explicit PeerProbe(const char* from) : socket_(context_, {ip::make_address(from), 0}) {}

  void send(const char* host, std::uint16_t port) {
    socket_.send_to(boost::asio::buffer("ORVALITH_DISCOVER\0Quest\0"s),
                    {ip::make_address(host), port});
  }
  // The next datagram, or none within `timeout`.
  std::optional<std::string> answer(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    std::array<char, 256> datagram{};
    std::optional<std::string> received;
    ip::udp::endpoint sender;
    socket_.async_receive_from(boost::asio::buffer(datagram), sender,
                               [&](boost::system::error_code error, std::size_t size) {
                                 if (!error) received.emplace(datagram.data(), size);
                               });
    context_.restart();
    context_.run_for(timeout);
    if (!received) socket_.cancel();
    context_.restart();
    context_.poll();  // the cancelled receive's handler, before its locals go
    return received;
  }
  std::size_t waiting() { return socket_.available(); }

 private:
  boost::asio::io_context context_;
  ip::udp::socket socket_;
};

// A TCP connection from one of the peer's addresses.
class PeerConnection {
 public:
  PeerConnection(const char* from, std::uint16_t port) : socket_(context_) {
    socket_.open(ip::tcp::v4());
    socket_.bind({ip::make_address(from), 0});
    socket_.connect({ip::make_address(kHostAddress), port});
  }
  // Whether the host closed the connection within `timeout`.
  bool closedByHost(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    std::array<char, 16> bytes{};
    bool closed = false;
    socket_.async_read_some(boost::asio::buffer(bytes),
                            [&](boost::system::error_code error, std::size_t) {
                              closed = error && error != boost::asio::error::operation_aborted;
                            });
    context_.run_for(timeout);
    if (!closed) socket_.cancel();
    context_.restart();
    context_.poll();  // the cancelled read's handler, before its locals go
    return closed;
  }

 private:
  boost::asio::io_context context_;
  ip::tcp::socket socket_;
};

class LocalNetworkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(peerNamespace(), nullptr) << "run under tests/approval/in_network_namespace.sh";
    // `replace`, not `add`: all cases may run in one namespace.
    ASSERT_EQ(std::system("ip addr replace 192.0.2.1/24 dev orv-host && "
                          "ip route replace 198.51.100.2/32 dev orv-host"),
              0);
    ASSERT_EQ(inPeer("ip addr replace 192.0.2.2/24 dev orv-peer && "
                     "ip addr replace 198.51.100.2/32 dev orv-peer"),
              0);
    ASSERT_TRUE(hostHas("192.0.2.0/24"));
  }
};

TEST_F(LocalNetworkTest, TheHostFollowsItsAddressesAndLinks) {
  ASSERT_EQ(std::system("ip addr add 203.0.113.1/24 dev orv-host"), 0);
  EXPECT_TRUE(hostHas("203.0.113.0/24"));
  ASSERT_EQ(std::system("ip addr del 203.0.113.1/24 dev orv-host"), 0);
  EXPECT_TRUE(hostLacks("203.0.113.0/24"));
  // An interface that is down reaches no one: its addresses stay, its networks do not count.
  ASSERT_EQ(std::system("ip link set orv-host down"), 0);
  EXPECT_TRUE(hostLacks("192.0.2.0/24"));
  ASSERT_EQ(std::system("ip link set orv-host up"), 0);
  EXPECT_TRUE(hostHas("192.0.2.0/24"));
}

TEST_F(LocalNetworkTest, DiscoveryAnswersTheHostsOwnNetworksOnly) {
  EventLoopGroup group(1);
  DiscoveryResponder::Options options;
  options.port = 0;
  options.hostName = "desk";
  auto responder = std::make_shared<DiscoveryResponder>(group, options);
  ASSERT_FALSE(responder->start());
  LogWatcher log;

  auto own = fromPeer([] { return std::make_unique<PeerProbe>(kPeerOwnPublicAddress); });
  auto stranger = fromPeer([] { return std::make_unique<PeerProbe>(kPeerElsewhere); });
  ASSERT_TRUE(own && stranger);

  own->send(kHostOwnPublicAddress, responder->port());
  EXPECT_EQ(own->answer(), "ORVALITH_HOST\0desk\0009876\0"s);

  stranger->send(kHostAddress, responder->port());
  EXPECT_TRUE(log.waitFor(LogLevel::warning, "Refused discovery probe from "s + kPeerElsewhere +
                                                 ": " + kRefusalReason));
  // Probes are answered in order: once a later one's answer is in, an answer to the stranger
  // would be too.
  own->send(kHostAddress, responder->port());
  EXPECT_TRUE(own->answer());
  EXPECT_EQ(stranger->waiting(), 0u);

  responder->stop();
  group.shutdownGracefully();
}

TEST_F(LocalNetworkTest, TcpPortsAcceptTheHostsOwnNetworksOnly) {
  EventLoopGroup group(1);
  Recorder<std::string> accepted;
  auto listener = std::make_shared<TcpListener>(group, "test", [&](ip::tcp::socket socket) {
    boost::system::error_code error;
    accepted.add(socket.remote_endpoint(error).address().to_string());
  });
  ASSERT_FALSE(listener->listen(0, 8));
  LogWatcher log;
  const LogLines lines;

  auto own = fromPeer(
      [&] { return std::make_unique<PeerConnection>(kPeerOwnPublicAddress, listener->port()); });
  ASSERT_TRUE(own);
  ASSERT_TRUE(accepted.waitFor(1));
  EXPECT_EQ(accepted.values(), std::vector<std::string>{kPeerOwnPublicAddress});

  auto stranger =
      fromPeer([&] { return std::make_unique<PeerConnection>(kPeerElsewhere, listener->port()); });
  ASSERT_TRUE(stranger);
  EXPECT_TRUE(stranger->closedByHost());
  EXPECT_TRUE(log.waitFor(LogLevel::warning, "Refused test connection from "s + kPeerElsewhere));
  EXPECT_EQ(lines.countContaining(LogLevel::warning, kRefusalReason), 1u);
  EXPECT_EQ(accepted.values().size(), 1u);

  listener->close();
  group.shutdownGracefully();
}

}  // namespace
}  // namespace orvalith
