#include "support/network_policy.h"

#include <fmt/format.h>

namespace orvalith {
namespace {

bool isAllowedV4(const boost::asio::ip::address_v4& address) {
  const auto value = address.to_uint();
  const auto inRange = [value](std::uint32_t network, int prefix) {
    const std::uint32_t mask = prefix == 0 ? 0 : ~std::uint32_t{0} << (32 - prefix);
    return (value & mask) == network;
  };
  return inRange(0x7F000000, 8) || inRange(0x0A000000, 8) || inRange(0xAC100000, 12) ||
         inRange(0xC0A80000, 16) || inRange(0xA9FE0000, 16);
}

}  // namespace

bool isAllowedPeer(const boost::asio::ip::address& address) {
  if (address.is_v4()) return isAllowedV4(address.to_v4());
  const auto v6 = address.to_v6();
  if (v6.is_v4_mapped())
    return isAllowedV4(boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, v6));
  const auto bytes = v6.to_bytes();
  const bool uniqueLocal = (bytes[0] & 0xFE) == 0xFC;
  const bool linkLocal = bytes[0] == 0xFE && (bytes[1] & 0xC0) == 0x80;
  return v6.is_loopback() || uniqueLocal || linkLocal;
}

std::string endpointText(const boost::asio::ip::address& address, std::uint16_t port) {
  if (address.is_v6()) return fmt::format("[{}]:{}", address.to_string(), port);
  return fmt::format("{}:{}", address.to_string(), port);
}

}  // namespace orvalith
