#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace orvalith::testing {

// A data-port client, on loopback unless told another host address; every read is bounded by
// its timeout.
class PacketClient {
 public:
  explicit PacketClient(std::uint16_t port, const std::string& address = "127.0.0.1");

  // The next length-prefixed packet (prefix included), or none.
  std::optional<std::vector<std::uint8_t>> readPacket(
      std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // Whether the host closed the connection within `timeout`.
  bool closedByHost(std::chrono::milliseconds timeout = std::chrono::seconds(5));
  void write(const std::vector<std::uint8_t>& bytes);

 private:
  bool readExactly(std::uint8_t* out, std::size_t size, std::chrono::milliseconds timeout);

  boost::asio::io_context context_;
  boost::asio::ip::tcp::socket socket_;
  bool ended_ = false;
};

// An input record as a headset frames it: `event` behind its length (4 bytes, little endian).
std::vector<std::uint8_t> inputRecord(std::span<const std::uint8_t> event);

// Fields of a received video or audio packet.
inline std::uint16_t packetSequence(const std::vector<std::uint8_t>& packet) {
  return static_cast<std::uint16_t>(packet[8] | packet[9] << 8);
}

}  // namespace orvalith::testing
