#pragma once

#include <boost/asio/ip/address.hpp>
#include <cstddef>
#include <set>
#include <string>
#include <string_view>
#include <utility>

namespace orvalith {

// A client as the user gets to know it: its address with the name and type from its hello.
struct ClientDevice {
  std::string address;  // "192.168.1.20"; an IPv4-mapped IPv6 address in its IPv4 form
  std::string clientName;
  std::string deviceType;
};

// Whom the host serves: loopback always, everyone when approval is off, and otherwise the
// devices the user approved (address and client name together).
struct TrustRules {
  bool requireApproval = true;
  std::set<std::pair<std::string, std::string>> trusted;
};

// A name or type from a hello as the host shows and stores it: control, line-breaking and
// direction-changing characters and malformed bytes replaced by '?', cut to `kMaxDeviceTextBytes`
// on a character boundary.
inline constexpr std::size_t kMaxDeviceTextBytes = 64;
std::string printableDeviceText(std::string_view text);

// `address` as a ClientDevice names it.
std::string deviceAddressText(const boost::asio::ip::address& address);

}  // namespace orvalith
