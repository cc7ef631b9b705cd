/*
 * Tests which datagrams count as discovery probes and the name each yields, the exact reply bytes,
 * and a responder on UDP answering only probes, back to the sender.
 */
#include <gtest/gtest.h>

#include <boost/asio/ip/udp.hpp>

#include "signaling/discovery_protocol.h"
#include "signaling/discovery_responder.h"

namespace orvalith {
namespace {

using namespace std::string_literals;

TEST(DiscoveryProtocol, ParsesProbes) {
  // Only the exact upper-case prefix counts. A missing name or invalid UTF-8 gives "Unknown", but
  // an empty name between NULs stays empty. The name ends at the next NUL, and ':' also separates.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"ORVALITH_DISCOVE", std::nullopt},
      {"orvalith_discover", std::nullopt},
      {"XORVALITH_DISCOVER", std::nullopt},
      {"ORVALITH_DISCOVER", "Unknown"},
      {"ORVALITH_DISCOVER\0"s, "Unknown"},
      {"ORVALITH_DISCOVER\0Quest 3\0trailing"s, "Quest 3"},
      {"ORVALITH_DISCOVER:Quest"s, "Quest"},
      {"ORVALITH_DISCOVER\0\0"s, ""},
      {"ORVALITH_DISCOVER\0\xFF\xFE"s, "Unknown"},
  };
  for (const auto& [datagram, name] : cases)
    EXPECT_EQ(parseDiscoveryProbe(datagram), name) << datagram;
}

TEST(DiscoveryProtocol, ReplyBytes) {
  // Marker, host name and decimal port, each NUL-ended: 13 + 1 + 5 + 1 + 4 + 1 = 25 bytes.
  EXPECT_EQ(buildDiscoveryReply("Linux", 9876), "ORVALITH_HOST\0Linux\0009876\0"s);
  EXPECT_EQ(buildDiscoveryReply("Linux", 9876).size(), 25u);
}

TEST(DiscoveryResponder, RepliesToTheSendersPortAndIgnoresOtherDatagrams) {
  EventLoopGroup group(1);
  DiscoveryResponder::Options options;
  // Port 0 has the system pick a free port, read back through port().
  options.port = 0;
  options.hostName = "desk";
  auto responder = std::make_shared<DiscoveryResponder>(group, options);
  ASSERT_FALSE(responder->start());

  boost::asio::io_context context;
  boost::asio::ip::udp::socket client(context, {boost::asio::ip::udp::v4(), 0});
  const boost::asio::ip::udp::endpoint host(boost::asio::ip::make_address("127.0.0.1"),
                                            responder->port());
  // The non-probe goes first, so a reply to it would be the first datagram read.
  client.send_to(boost::asio::buffer("not a probe"s), host);
  client.send_to(boost::asio::buffer("ORVALITH_DISCOVER\0Quest\0"s), host);

  std::array<char, 256> reply{};
  boost::asio::ip::udp::endpoint from;
  std::size_t size = 0;
  client.async_receive_from(boost::asio::buffer(reply), from,
                            [&](boost::system::error_code error, std::size_t n) {
                              if (!error) size = n;
                            });
  context.run_for(std::chrono::seconds(5));
  // 9876 is advertised although the responder listens elsewhere: the advertised port is not the
  // bound one.
  EXPECT_EQ(std::string(reply.data(), size), "ORVALITH_HOST\0desk\0009876\0"s);
  EXPECT_EQ(from.port(), responder->port());

  // Exactly one reply: the non-probe got none.
  context.restart();
  size = 0;
  client.async_receive_from(boost::asio::buffer(reply), from,
                            [&](boost::system::error_code error, std::size_t n) {
                              if (!error) size = n;
                            });
  context.run_for(std::chrono::milliseconds(300));
  // The handler sets size only on success, so a read that times out after 300 ms leaves it 0.
  EXPECT_EQ(size, 0u);

  responder->stop();
  group.shutdownGracefully();
}

}  // namespace
}  // namespace orvalith
