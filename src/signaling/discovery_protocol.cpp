/*
 * Reads discovery probes and writes the host's reply. A probe is the probe prefix, one separator
 * byte, then a client name that ends at the first NUL; a name that is missing or fails the UTF-8
 * check becomes "Unknown". The reply is the reply prefix, the host name and the decimal port, each
 * followed by a NUL.
 */
#include "signaling/discovery_protocol.h"

#include "support/utf8.h"

namespace orvalith {

std::optional<std::string> parseDiscoveryProbe(std::string_view datagram) {
  if (datagram.size() < kDiscoveryProbePrefix.size()) return std::nullopt;
  if (datagram.substr(0, kDiscoveryProbePrefix.size()) != kDiscoveryProbePrefix)
    return std::nullopt;
  // Byte 17 separates the prefix from the optional name and is not read.
  constexpr std::size_t kNameOffset = 18;
  if (datagram.size() <= kNameOffset) return std::string("Unknown");
  std::string_view name = datagram.substr(kNameOffset);
  name = name.substr(0, name.find('\0'));
  if (!isValidUtf8(name)) return std::string("Unknown");
  return std::string(name);
}

std::string buildDiscoveryReply(std::string_view hostName, std::uint16_t signalingPort) {
  std::string reply(kDiscoveryReplyPrefix);
  reply += '\0';
  reply += hostName;
  reply += '\0';
  reply += std::to_string(signalingPort);
  reply += '\0';
  return reply;
}

}  // namespace orvalith
