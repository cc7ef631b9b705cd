/*
 * Decides whether a peer address counts as local: first against a fixed list of loopback, private,
 * link-local, unique-local and shared ranges, then against this computer's interface networks that
 * are narrow enough to count. IpNetwork::containing masks an address down to its prefix, and
 * contains compares two masked addresses after judgedAs turns IPv4-mapped IPv6 into IPv4.
 * peerRefusal applies the rule to the current LocalNetworks snapshot, and notLocalReason builds
 * the log text from the same own networks.
 */
#include "support/network_policy.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <array>
#include <vector>

#include "support/local_networks.h"

namespace orvalith {
namespace {

namespace ip = boost::asio::ip;

ip::address judgedAs(const ip::address& address) {
  if (address.is_v6() && address.to_v6().is_v4_mapped())
    return ip::make_address_v4(ip::v4_mapped, address.to_v6());
  return address;
}

template <std::size_t N>
std::array<unsigned char, N> masked(std::array<unsigned char, N> bytes, unsigned prefixLength) {
  for (std::size_t i = 0; i < N; ++i) {
    const unsigned before = 8 * static_cast<unsigned>(i);
    // Bits of this byte inside the prefix: with prefix 12, byte 0 keeps 8, byte 1 keeps 4 (0xFF00
    // >> 4 truncates to 0xF0), and later bytes keep 0.
    const unsigned kept = prefixLength >= before + 8 ? 8
                          : prefixLength > before    ? prefixLength - before
                                                     : 0;
    bytes[i] &= static_cast<unsigned char>(0xFF00u >> kept);
  }
  return bytes;
}

struct FixedRange {
  PeerNetwork reason;
  IpNetwork network;
};

const std::vector<FixedRange>& fixedRanges() {
  // Built once on first use; C++ initialises a function-local static only once even with
  // concurrent callers. The list order is the order classifyPeer tries the reasons in.
  static const std::vector<FixedRange> ranges = [] {
    const auto range = [](PeerNetwork reason, const char* address, unsigned prefixLength) {
      return FixedRange{reason, IpNetwork{ip::make_address(address), prefixLength}};
    };
    using enum PeerNetwork;
    return std::vector{
        range(loopback, "127.0.0.0", 8),
        range(loopback, "::1", 128),
        range(privateRange, "10.0.0.0", 8),
        range(privateRange, "172.16.0.0", 12),
        range(privateRange, "192.168.0.0", 16),
        range(linkLocal, "169.254.0.0", 16),
        range(linkLocal, "fe80::", 10),
        range(uniqueLocal, "fc00::", 7),
        range(sharedAddressSpace, "100.64.0.0", 10),
    };
  }();
  return ranges;
}

}  // namespace

IpNetwork IpNetwork::containing(const ip::address& address, unsigned prefixLength) {
  const ip::address judged = judgedAs(address);
  if (judged.is_v4()) {
    prefixLength = std::min(prefixLength, 32u);
    return {ip::address_v4(masked(judged.to_v4().to_bytes(), prefixLength)), prefixLength};
  }
  prefixLength = std::min(prefixLength, 128u);
  return {ip::address_v6(masked(judged.to_v6().to_bytes(), prefixLength)), prefixLength};
}

bool IpNetwork::contains(const ip::address& candidate) const {
  const ip::address judged = judgedAs(candidate);
  if (judged.is_v4() != address.is_v4()) return false;
  return containing(judged, prefixLength).address == containing(address, prefixLength).address;
}

bool IpNetwork::contains(const IpNetwork& other) const {
  return other.prefixLength >= prefixLength && contains(other.address);
}

std::string IpNetwork::text() const {
  return fmt::format("{}/{}", address.to_string(), prefixLength);
}

bool countsAsOwnNetwork(const IpNetwork& network) {
  return network.prefixLength >=
         (network.address.is_v4() ? kShortestOwnPrefixV4 : kShortestOwnPrefixV6);
}

PeerNetwork classifyPeer(const ip::address& peer, std::span<const IpNetwork> ownNetworks) {
  for (const auto& [reason, network] : fixedRanges()) {
    if (network.contains(peer)) return reason;
  }
  const bool onOwnNetwork = std::any_of(
      ownNetworks.begin(), ownNetworks.end(),
      [&](const IpNetwork& own) { return countsAsOwnNetwork(own) && own.contains(peer); });
  return onOwnNetwork ? PeerNetwork::ownNetwork : PeerNetwork::notLocal;
}

std::string notLocalReason(std::span<const IpNetwork> ownNetworks) {
  // Naming the fixed ranges again (fe80::/64 on every interface) would hide the ones that matter.
  std::vector<std::string> listed;
  for (const IpNetwork& own : ownNetworks) {
    const bool covered =
        std::any_of(fixedRanges().begin(), fixedRanges().end(),
                    [&](const FixedRange& fixed) { return fixed.network.contains(own); });
    std::string text = own.text();
    if (!covered && std::find(listed.begin(), listed.end(), text) == listed.end())
      listed.push_back(std::move(text));
  }
  constexpr const char* kFixed = "not private, link-local, unique-local or 100.64/10";
  if (listed.empty()) {
    return fmt::format(
        "not on a local network ({}, and this computer's interfaces are on no other network)",
        kFixed);
  }
  return fmt::format("not on a local network ({}, and on none of this computer's networks: {})",
                     kFixed, fmt::join(listed, ", "));
}

std::optional<std::string> peerRefusal(const ip::address& peer) {
  const LocalNetworks::Snapshot networks = LocalNetworks::shared().current();
  if (classifyPeer(peer, *networks) != PeerNetwork::notLocal) return std::nullopt;
  return notLocalReason(*networks);
}

std::string endpointText(const ip::address& address, std::uint16_t port) {
  if (address.is_v6()) return fmt::format("[{}]:{}", address.to_string(), port);
  return fmt::format("{}:{}", address.to_string(), port);
}

}  // namespace orvalith
