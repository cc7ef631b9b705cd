#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvalith {

inline constexpr std::string_view kDiscoveryProbePrefix = "ORVALITH_DISCOVER";
inline constexpr std::string_view kDiscoveryReplyPrefix = "ORVALITH_HOST";

// The client name of a valid probe ("Unknown" when it carries none or an unreadable one); none
// for anything that is not a probe.
std::optional<std::string> parseDiscoveryProbe(std::string_view datagram);

// "ORVALITH_HOST" 00 host name 00 port digits 00.
std::string buildDiscoveryReply(std::string_view hostName, std::uint16_t signalingPort);

}  // namespace orvalith
