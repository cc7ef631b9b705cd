#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvalith {

inline constexpr std::uint16_t kDiscoveryPort = 9877;

struct DiscoveredHost {
  std::string address;  // the sender of the reply
  std::string hostName;
  std::uint16_t signalingPort = 0;
};

// "ORVALITH_HOST" 00 name 00 port digits 00; none for anything else.
std::optional<DiscoveredHost> parseDiscoveryReply(std::string_view datagram);

// The probe this client sends: "ORVALITH_DISCOVER" 00 "orvalith-client" 00.
std::string discoveryProbe();

// Broadcasts a probe to 255.255.255.255 and, when given, sends one to `directHost`, then
// collects the replies for `wait`, one entry per answering address. `notes` receives what went
// wrong on the way (a broadcast the network refused, say) without ending the search.
std::vector<DiscoveredHost> discoverHosts(const std::optional<std::string>& directHost,
                                          std::chrono::milliseconds wait,
                                          std::vector<std::string>& notes,
                                          std::uint16_t port = kDiscoveryPort);

}  // namespace orvalith
