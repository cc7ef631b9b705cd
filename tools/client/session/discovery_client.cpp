/*
 * Finds hosts on the network over UDP. A probe goes to the IPv4 broadcast address and, optionally,
 * to one named host; replies are collected until the wait runs out. Each reply is parsed by
 * parseDiscoveryReply and kept once per sender address. Send and resolve failures are only written
 * to `notes`, so an empty result can come with reasons.
 */
#include "session/discovery_client.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <boost/asio.hpp>
#include <functional>

#include "signaling/discovery_protocol.h"

namespace orvalith {

namespace asio = boost::asio;
using udp = asio::ip::udp;

// The reply is the prefix, NUL, the name, NUL, then the port as decimal digits and NUL; anything
// after is ignored. For example, prefix, NUL, "den", NUL, "5000", NUL gives name "den" and port
// 5000.
std::optional<DiscoveredHost> parseDiscoveryReply(std::string_view datagram) {
  if (!datagram.starts_with(kDiscoveryReplyPrefix)) return std::nullopt;
  datagram.remove_prefix(kDiscoveryReplyPrefix.size());
  if (datagram.empty() || datagram[0] != '\0') return std::nullopt;
  datagram.remove_prefix(1);
  const auto nameEnd = datagram.find('\0');
  if (nameEnd == std::string_view::npos) return std::nullopt;
  DiscoveredHost host;
  host.hostName = std::string(datagram.substr(0, nameEnd));
  datagram.remove_prefix(nameEnd + 1);
  const auto portEnd = datagram.find('\0');
  // One to five digits keep the value at most 99999 before the range check, so it cannot overflow.
  if (portEnd == std::string_view::npos || portEnd == 0 || portEnd > 5) return std::nullopt;
  unsigned port = 0;
  for (char c : datagram.substr(0, portEnd)) {
    if (c < '0' || c > '9') return std::nullopt;
    port = port * 10 + static_cast<unsigned>(c - '0');
  }
  if (port == 0 || port > 65535) return std::nullopt;
  host.signalingPort = static_cast<std::uint16_t>(port);
  return host;
}

std::string discoveryProbe() {
  std::string probe(kDiscoveryProbePrefix);
  probe += '\0';
  probe += "orvalith-client";
  probe += '\0';
  return probe;
}

std::vector<DiscoveredHost> discoverHosts(const std::optional<std::string>& directHost,
                                          std::chrono::milliseconds wait,
                                          std::vector<std::string>& notes, std::uint16_t port) {
  asio::io_context io;
  // Bound to an ephemeral IPv4 port; replies come back to it.
  udp::socket socket(io, udp::endpoint(udp::v4(), 0));
  socket.set_option(asio::socket_base::broadcast(true));
  const std::string probe = discoveryProbe();

  boost::system::error_code ec;
  socket.send_to(asio::buffer(probe), udp::endpoint(asio::ip::address_v4::broadcast(), port), 0,
                 ec);
  if (ec) notes.push_back(fmt::format("broadcast probe not sent: {}", ec.message()));
  if (directHost) {
    udp::resolver resolver(io);
    const auto endpoints = resolver.resolve(udp::v4(), *directHost, std::to_string(port), ec);
    if (ec || endpoints.empty()) {
      notes.push_back(fmt::format("cannot resolve {}: {}", *directHost, ec.message()));
    } else {
      socket.send_to(asio::buffer(probe), *endpoints.begin(), 0, ec);
      if (ec) notes.push_back(fmt::format("probe to {} not sent: {}", *directHost, ec.message()));
    }
  }

  std::vector<DiscoveredHost> hosts;
  std::array<char, 2048> buffer{};
  udp::endpoint sender;
  asio::steady_timer timer(io, wait);
  // When the wait ends, the timer closes the socket, which aborts the pending receive. io.run()
  // then returns once no work is left.
  timer.async_wait([&socket](boost::system::error_code) { socket.close(); });
  std::function<void()> receive = [&] {
    socket.async_receive_from(
        asio::buffer(buffer), sender, [&](boost::system::error_code error, std::size_t n) {
          // After the close, the handler returns without re-arming, which ends the loop.
          if (error == asio::error::operation_aborted || !socket.is_open()) return;
          if (!error) {
            auto host = parseDiscoveryReply(std::string_view(buffer.data(), n));
            const std::string address = sender.address().to_string();
            const bool known =
                std::any_of(hosts.begin(), hosts.end(),
                            [&](const DiscoveredHost& h) { return h.address == address; });
            if (host && !known) {
              host->address = address;
              hosts.push_back(std::move(*host));
            }
          }
          // An ICMP "unreachable" for the direct probe lands here as an
          // error; keep listening for the other answers.
          receive();
        });
  };
  receive();
  io.run();
  return hosts;
}

}  // namespace orvalith
