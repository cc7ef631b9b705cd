#pragma once

#include <boost/asio/ip/address.hpp>
#include <cstdint>
#include <string>

namespace orvalith {

// Peers the host talks to at all: loopback and the private LAN ranges (IPv4 10/8, 172.16/12,
// 192.168/16, 169.254/16; IPv6 ::1, fc00::/7, fe80::/10; IPv4-mapped IPv6 judged as IPv4).
bool isAllowedPeer(const boost::asio::ip::address& address);

// "192.168.1.20:50123", "[fe80::1]:50123".
std::string endpointText(const boost::asio::ip::address& address, std::uint16_t port);

}  // namespace orvalith
