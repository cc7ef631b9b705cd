#pragma once

#include <boost/asio/ip/address.hpp>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace orvalith {

// A block of addresses: `address` with every bit past `prefixLength` cleared ("192.0.2.0/24").
struct IpNetwork {
  boost::asio::ip::address address;
  unsigned prefixLength = 0;

  // The network `address` lies in when its prefix is `prefixLength` (clamped to the family's
  // width): 192.0.2.7/24 gives 192.0.2.0/24.
  static IpNetwork containing(const boost::asio::ip::address& address, unsigned prefixLength);

  // Whether `candidate` lies in this network. IPv4-mapped IPv6 counts as IPv4.
  bool contains(const boost::asio::ip::address& candidate) const;
  // Whether every address of `other` lies in this network.
  bool contains(const IpNetwork& other) const;
  std::string text() const;

  bool operator==(const IpNetwork&) const = default;
};

// An interface's network wider than this (a VPN's default route given as an address, a /0 set by
// hand, a provider's /8) would make much of the internet "this computer's network": such a
// network does not count as local.
inline constexpr unsigned kShortestOwnPrefixV4 = 16;
inline constexpr unsigned kShortestOwnPrefixV6 = 48;
bool countsAsOwnNetwork(const IpNetwork& network);

// Why a peer counts as being on a local network, or that it does not.
enum class PeerNetwork {
  notLocal,
  loopback,            // 127/8, ::1
  privateRange,        // 10/8, 172.16/12, 192.168/16
  linkLocal,           // 169.254/16, fe80::/10
  uniqueLocal,         // fc00::/7
  sharedAddressSpace,  // 100.64/10: carrier-grade NAT and overlay networks
  ownNetwork,          // the network of one of this computer's interfaces
};

// The local-network rule, over the networks of this computer's interfaces as given: the first of
// the reasons above that holds for `peer`. IPv4-mapped IPv6 is judged as IPv4. Pure; the host
// serves only peers for which this is not `notLocal`.
PeerNetwork classifyPeer(const boost::asio::ip::address& peer,
                         std::span<const IpNetwork> ownNetworks);

// What a refused peer failed, for the log: "not on a local network (not private, link-local,
// unique-local or 100.64/10, and on none of this computer's networks: 192.0.2.0/24,
// 2001:db8::/64)". Lists only the own networks that the fixed ranges do not already cover.
std::string notLocalReason(std::span<const IpNetwork> ownNetworks);

// `classifyPeer` against this computer's networks as the kernel last reported them
// (LocalNetworks::shared()): nothing when `peer` is served, the reason it is refused otherwise.
// Any thread; takes a lock and copies a pointer, never reads the interfaces.
std::optional<std::string> peerRefusal(const boost::asio::ip::address& peer);

// "192.168.1.20:50123", "[fe80::1]:50123".
std::string endpointText(const boost::asio::ip::address& address, std::uint16_t port);

}  // namespace orvalith
