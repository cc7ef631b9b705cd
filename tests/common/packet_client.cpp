/*
 * Implements the test client for the data port. One io_context and socket serve every call, and
 * each read runs the context for at most its timeout, so a test waiting for a packet cannot hang.
 */
#include "packet_client.h"

#include <algorithm>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

namespace orvalith::testing {

namespace asio = boost::asio;

PacketClient::PacketClient(std::uint16_t port, const std::string& address) : socket_(context_) {
  socket_.connect({asio::ip::make_address(address), port});
}

std::optional<std::vector<std::uint8_t>> PacketClient::readPacket(
    std::chrono::milliseconds timeout) {
  std::array<std::uint8_t, 4> prefix{};
  if (!readExactly(prefix.data(), 4, timeout)) return std::nullopt;
  // The prefix is little endian, so bytes 2C 01 00 00 give 300 and a 304-byte packet. The top byte
  // is widened before its shift so it stays out of the int sign bit.
  const std::uint32_t length =
      prefix[0] | prefix[1] << 8 | prefix[2] << 16 | static_cast<std::uint32_t>(prefix[3]) << 24;
  std::vector<std::uint8_t> packet(4 + length);
  std::copy(prefix.begin(), prefix.end(), packet.begin());
  if (!readExactly(packet.data() + 4, length, timeout)) return std::nullopt;
  return packet;
}

bool PacketClient::closedByHost(std::chrono::milliseconds timeout) {
  std::uint8_t byte = 0;
  // A timeout aborts the read and leaves ended_ false, so only a real end such as end of file
  // counts as closed; a byte that arrives means the connection is open.
  return !readExactly(&byte, 1, timeout) && ended_;
}

void PacketClient::write(const std::vector<std::uint8_t>& bytes) {
  asio::write(socket_, asio::buffer(bytes));
}

bool PacketClient::readExactly(std::uint8_t* out, std::size_t size,
                               std::chrono::milliseconds timeout) {
  bool done = false;
  asio::async_read(socket_, asio::buffer(out, size),
                   [&](boost::system::error_code error, std::size_t) {
                     done = !error;
                     ended_ = static_cast<bool>(error) && error != asio::error::operation_aborted;
                   });
  context_.restart();
  context_.run_for(timeout);
  // The read is still pending here, so it is cancelled and the context run until its handler has
  // finished with operation_aborted. That handler writes done and ended_ by reference, so it must
  // complete before they go out of scope.
  if (!context_.stopped()) {
    socket_.cancel();
    context_.restart();
    context_.run();
  }
  return done;
}

std::vector<std::uint8_t> inputRecord(std::span<const std::uint8_t> event) {
  // Sized once and filled: growing a 4-byte vector by insert trips a false -Warray-bounds of
  // GCC 12 at -O3.
  std::vector<std::uint8_t> record(4 + event.size());
  const auto length = static_cast<std::uint32_t>(event.size());
  for (int i = 0; i < 4; ++i) record[i] = static_cast<std::uint8_t>(length >> (8 * i));
  std::copy(event.begin(), event.end(), record.begin() + 4);
  return record;
}

}  // namespace orvalith::testing
